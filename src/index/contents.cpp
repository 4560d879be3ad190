#include "index/contents.h"

#include <array>
#include <memory>

#include "core/file.h"
#include "index/postings_builder.h"
#include "store/format.h"
#include "trigram/trigram.h"
#include "walk/content.h"

namespace idx {

namespace {

void progress(std::size_t n, std::size_t total) {
  const std::string line = fmt::format("indexing {}/{}\n", n, total);
  (void)core::write_all(2, line);
}

bool reports(std::size_t n, std::size_t total) { return n == total || n % 500 == 0; }

// Slot ranges of the merge: enough that the workers stay busy although some
// ranges (common first letters) hold many more postings than others.
constexpr int kRangeBits = 10;
constexpr std::size_t kRanges = trigram::kSlotCount >> kRangeBits;

// One file's slots, grouped by range: range r is slots[at[r], at[r + 1]).
struct Extracted {
  bool read = false;
  std::vector<std::uint32_t> slots;
  std::array<std::uint32_t, kRanges + 1> at;
};

void group_by_range(std::span<const std::uint32_t> slots, Extracted& out) {
  out.at.fill(0);
  for (const std::uint32_t s : slots) ++out.at[(s >> kRangeBits) + 1];
  for (std::size_t r = 1; r <= kRanges; ++r) out.at[r] += out.at[r - 1];
  std::array<std::uint32_t, kRanges> next;
  std::copy(out.at.begin(), out.at.end() - 1, next.begin());
  out.slots.resize(slots.size());
  for (const std::uint32_t s : slots) out.slots[next[s >> kRangeBits]++] = s;
}

PostingStore::Owned sequential(std::span<const walk::SourceFile> sources) {
  const std::size_t total = sources.size();
  PostingsBuilder postings;
  trigram::Extractor extractor;
  walk::FileText text;
  for (std::size_t i = 0; i < total; ++i) {
    if (!walk::read_text_into(sources[i].path, sources[i].size, text)) continue;  // listed, no postings
    // Text that is not UTF-8 is indexed too: ripgrep searches it, so it must
    // be able to become a candidate (the search then declines to verify it).
    postings.add(static_cast<std::uint32_t>(i), extractor.fold_extract_slots(text.bytes));
    if (reports(i + 1, total)) progress(i + 1, total);
  }
  return std::move(postings).finish();
}

}  // namespace

PostingStore::Owned index_contents(std::span<const walk::SourceFile> sources, core::WorkerPool& pool,
                                   const ContentBatch& limits) {
  if (pool.size() == 1) return sequential(sources);
  const std::size_t total = sources.size();
  const unsigned workers = pool.size();
  std::vector<std::unique_ptr<trigram::Extractor>> extractors(workers);
  std::vector<walk::FileText> texts(workers);

  PostingStore::Owned lists;
  lists.lists.resize(trigram::kSlotCount);
  std::vector<std::uint64_t> new_lists(kRanges, 0);  // trigrams first seen, by range

  for (std::size_t begin = 0; begin < total;) {
    std::size_t end = begin + 1;  // at least one file, however large
    for (std::uint64_t bytes = sources[begin].size;
         end < total && end - begin < limits.files && bytes < limits.bytes; ++end) {
      bytes += sources[end].size;
    }
    std::vector<Extracted> batch(end - begin);
    pool.for_each(batch.size(), [&](std::size_t k, unsigned w) {
      const walk::SourceFile& src = sources[begin + k];
      if (!walk::read_text_into(src.path, src.size, texts[w])) return;
      if (!extractors[w]) extractors[w] = std::make_unique<trigram::Extractor>();
      group_by_range(extractors[w]->fold_extract_slots(texts[w].bytes), batch[k]);
      batch[k].read = true;
    });
    pool.for_each(kRanges, [&](std::size_t r, unsigned) {
      for (std::size_t k = 0; k < batch.size(); ++k) {
        const Extracted& e = batch[k];
        if (!e.read) continue;
        const auto id = static_cast<std::uint32_t>(begin + k);
        for (std::uint32_t j = e.at[r]; j < e.at[r + 1]; ++j) {
          auto& list = lists.lists[e.slots[j]];
          if (list.count == 0) ++new_lists[r];
          store::append_varint(list.encoded, id - list.last);
          list.last = id;
          ++list.count;
        }
      }
    });
    for (std::size_t k = 0; k < batch.size(); ++k) {
      if (batch[k].read && reports(begin + k + 1, total)) progress(begin + k + 1, total);
    }
    begin = end;
  }
  for (const std::uint64_t n : new_lists) lists.trigrams += n;
  return lists;
}

}  // namespace idx
