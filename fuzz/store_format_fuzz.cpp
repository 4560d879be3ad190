// index.bin and postings.bin on arbitrary bytes. Each file is copied into a
// heap block of exactly its size, so AddressSanitizer reports any read past
// its end. Checked:
// - validation, find_entry, entry_count and decoding never read out of
//   bounds or crash, whatever the headers, counts and offsets say;
// - find_entry agrees with a linear scan on a table that is sorted and free
//   of duplicates (the writer's guarantee), and never returns an entry that
//   is not in the table;
// - decoding yields at most `count` ids, never decreasing;
// - ids written by the encoder decode back unchanged through find_entry.
#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "fuzz_input.h"
#include "store/format.h"

namespace {

std::uint32_t u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t u64(const std::uint8_t* p) { return u32(p) | static_cast<std::uint64_t>(u32(p + 4)) << 32; }

struct Exact {
  explicit Exact(std::string_view bytes) : size(bytes.size()), data(new std::uint8_t[bytes.size()]) {
    std::memcpy(data.get(), bytes.data(), bytes.size());
  }
  std::span<const std::uint8_t> span() const { return {data.get(), size}; }
  std::size_t size;
  std::unique_ptr<std::uint8_t[]> data;
};

void check_decode(std::span<const std::uint8_t> postings, std::uint32_t count, std::uint64_t offset) {
  std::vector<std::uint32_t> ids;
  store::decode_postings(postings, count, offset, ids);
  fuzz::check(ids.size() <= count, "decoded more ids than the count");
  fuzz::check(std::is_sorted(ids.begin(), ids.end()), "decoded ids decrease");
}

// Arbitrary index.bin and postings.bin: a 16-bit length, index.bin, then
// postings.bin.
void raw(fuzz::Input& in) {
  const std::size_t index_size = in.byte() | static_cast<std::size_t>(in.byte()) << 8;
  const Exact index(in.take(index_size));
  const Exact postings(in.rest());
  (void)store::validate_index(index.span());
  (void)store::validate_postings(postings.span());

  const std::uint64_t n = store::entry_count(index.span());
  const std::size_t whole = index.size < store::kIndexHeaderSize
                                ? 0
                                : (index.size - store::kIndexHeaderSize) / store::kEntrySize;
  const auto stored = static_cast<std::size_t>(std::min<std::uint64_t>(n, whole));
  bool sorted = true;
  for (std::size_t i = 1; i < stored; ++i) {
    const std::uint8_t* e = index.data.get() + store::kIndexHeaderSize + store::kEntrySize * i;
    sorted = sorted && u32(e - store::kEntrySize) < u32(e);
  }
  for (std::size_t i = 0; i < stored && i < 64; ++i) {
    const std::uint8_t* e = index.data.get() + store::kIndexHeaderSize + store::kEntrySize * i;
    const std::uint32_t t = u32(e);
    const auto found = store::find_entry(index.span(), t);
    if (sorted) {
      fuzz::check(found && found->count == u32(e + 4) && found->offset == u64(e + 8),
                  "find_entry misses an entry of a sorted table");
    }
    if (found) check_decode(postings.span(), found->count, found->offset);
    // Neighbouring values that are not in the table.
    for (const std::uint32_t probe : {t - 1, t + 1}) {
      const auto other = store::find_entry(index.span(), probe);
      if (!other) continue;
      bool present = false;
      for (std::size_t j = 0; j < stored && !present; ++j) {
        present = u32(index.data.get() + store::kIndexHeaderSize + store::kEntrySize * j) == probe;
      }
      fuzz::check(present, "find_entry returns an entry for a trigram the table does not hold");
    }
  }
  (void)store::find_entry(index.span(), 0);
  (void)store::find_entry(index.span(), 0xffffffffu);
  // Counts and offsets straight from the input, including huge ones.
  if (index.size >= 12) check_decode(postings.span(), u32(index.data.get()), u64(index.data.get() + 4));
}

// Lists built from the input, encoded and read back.
void round_trip(fuzz::Input& in) {
  std::vector<std::vector<std::uint32_t>> ids;
  std::vector<std::uint32_t> trigrams;
  std::uint32_t t = 0;
  while (!in.empty() && ids.size() < 64) {
    t += 1 + in.byte();
    std::vector<std::uint32_t> list;
    std::uint32_t id = 0;
    for (std::uint8_t n = in.byte() % 16 + 1; n > 0 && !in.empty(); --n) {
      const std::uint32_t gap = in.byte() | static_cast<std::uint32_t>(in.byte()) << 8 |
                                static_cast<std::uint32_t>(in.byte() & 0x3) << 30;
      if (list.empty() ? false : gap == 0) continue;
      if (gap > 0xffffffffu - id) break;
      id += gap;
      list.push_back(id);
    }
    if (list.empty()) continue;
    trigrams.push_back(t);
    ids.push_back(std::move(list));
  }
  std::vector<std::string> encoded(ids.size());
  std::vector<store::PostingList> lists;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    store::append_ids(encoded[i], ids[i]);
    lists.push_back({trigrams[i], static_cast<std::uint32_t>(ids[i].size()), encoded[i]});
  }
  const Exact index(store::encode_index(lists));
  const Exact postings(store::encode_postings(lists));
  fuzz::check(store::validate_index(index.span()).has_value(), "the encoder's index.bin does not validate");
  fuzz::check(store::validate_postings(postings.span()).has_value(), "the encoder's postings.bin does not validate");
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto e = store::find_entry(index.span(), trigrams[i]);
    fuzz::check(e.has_value(), "an encoded trigram is not found");
    std::vector<std::uint32_t> back;
    store::decode_postings(postings.span(), e->count, e->offset, back);
    fuzz::check(back == ids[i], "an encoded list decodes differently");
    // The list cut short anywhere decodes to a prefix of it.
    const std::size_t cut = store::kPostingsHeaderSize + e->offset + encoded[i].size() / 2;
    const Exact truncated(std::string_view(reinterpret_cast<const char*>(postings.data.get()), cut));
    back.clear();
    store::decode_postings(truncated.span(), e->count, e->offset, back);
    fuzz::check(back.size() <= ids[i].size() && std::equal(back.begin(), back.end(), ids[i].begin()),
                "a truncated list is not a prefix");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  if (in.byte() & 1) {
    round_trip(in);
  } else {
    raw(in);
  }
  return 0;
}
