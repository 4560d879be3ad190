// The binary files of a saved index. All integers are little-endian; there is
// no padding or alignment, so both files can be used in place through
// read-only mappings. (Our writer adds hashes that link the files after the
// last posting list, where no lookup reaches; they are drawn in
// integrity.cpp.)
//
// index.bin: a header and one fixed-size entry per trigram, sorted by trigram
// value and free of duplicates, so a lookup is a binary search in place.
//
//   offset  size      field
//   0       4         magic "VGI3"
//   4       4         format version, 4
//   8       8         entry_count
//   16      16 * n    entries; the file is exactly 16 + 16 * entry_count bytes
//
//   entry:  0  4  trigram (b0 << 16 | b1 << 8 | b2)
//           4  4  count: ids in the trigram's list, at least 1 as written
//           8  8  offset of the list in the payload (from byte 8 of postings.bin)
//
// postings.bin: a header, then the posting lists of all trigrams back to back
// in entry order.
//
//   0       4         magic "VGP3"
//   4       4         format version, 4
//   8       rest      payload
//
// A posting list holds ascending, distinct file ids as gaps (the first gap is
// the first id itself), each an unsigned LEB128 number: seven bits per byte,
// low group first, 0x80 set on every byte but the last. Ids 5, 6, 300 are the
// bytes 05 01 A6 02. A list's byte length is not stored: it follows from
// decoding `count` gaps. Dense lists cost about one byte per id.
//
// Readers never trust the numbers: a count larger than the data, an offset
// past the end, a truncated or overlong gap all end the list early instead of
// reading past the file. Searches go further (decode_list): a list that is not
// exactly as written marks the index as damaged, never a shorter answer.
#include "store/format.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "core/platform.h"
#if defined(VELGREP_SSE2)
#include <emmintrin.h>
#endif

namespace store {

namespace {

constexpr char kIndexMagic[4] = {'V', 'G', 'I', '3'};
constexpr char kPostingsMagic[4] = {'V', 'G', 'P', '3'};
constexpr char kPostingsHeader[kPostingsHeaderSize] = {'V', 'G', 'P', '3', 4, 0, 0, 0};
static_assert(kFormatVersion == 4, "kPostingsHeader spells the version");

std::uint32_t load_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t load_u64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(load_u32(p)) | static_cast<std::uint64_t>(load_u32(p + 4)) << 32;
}

void put_u32(std::string& buf, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
  buf.append(b, 4);
}

void put_u64(std::string& buf, std::uint64_t v) {
  put_u32(buf, static_cast<std::uint32_t>(v));
  put_u32(buf, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace

void append_varint(std::string& buf, std::uint32_t value) {
  char b[5];
  int n = 0;
  while (value >= 0x80) {
    b[n++] = static_cast<char>(value | 0x80);
    value >>= 7;
  }
  b[n++] = static_cast<char>(value);
  buf.append(b, static_cast<std::size_t>(n));
}

void append_ids(std::string& buf, std::span<const std::uint32_t> ids) {
  std::uint32_t prev = 0;
  for (std::uint32_t id : ids) {
    append_varint(buf, id >= prev ? id - prev : 0);
    prev = id;
  }
}

std::string encode_index(std::span<const PostingList> lists) {
  std::string out;
  out.reserve(kIndexHeaderSize + kEntrySize * lists.size());
  out.append(kIndexMagic, 4);
  put_u32(out, kFormatVersion);
  put_u64(out, lists.size());
  std::uint64_t offset = 0;
  for (const PostingList& l : lists) {
    put_u32(out, l.trigram);
    put_u32(out, l.count);
    put_u64(out, offset);
    offset += l.encoded.size();
  }
  return out;
}

std::string_view postings_header() { return {kPostingsHeader, kPostingsHeaderSize}; }

std::string encode_postings(std::span<const PostingList> lists) {
  std::size_t total = kPostingsHeaderSize;
  for (const PostingList& l : lists) total += l.encoded.size();
  std::string out;
  out.reserve(total);
  out.append(postings_header());
  for (const PostingList& l : lists) out.append(l.encoded);
  return out;
}

std::uint64_t entry_count(std::span<const std::uint8_t> index_bin) {
  if (index_bin.size() < kIndexHeaderSize) return 0;
  return load_u64(index_bin.data() + 8);
}

namespace {

// Entries that lie wholly inside `index_bin`: a validated file has exactly
// entry_count of them; clamping keeps an unvalidated one inside its bytes.
std::uint64_t usable_entries(std::span<const std::uint8_t> index_bin) {
  if (index_bin.size() < kIndexHeaderSize) return 0;
  const std::uint64_t stored = (index_bin.size() - kIndexHeaderSize) / kEntrySize;
  return std::min(entry_count(index_bin), stored);
}

// The position of `trigram`'s entry, by binary search in place.
std::optional<std::uint64_t> entry_position(std::span<const std::uint8_t> index_bin, std::uint32_t trigram) {
  const std::uint8_t* entries = index_bin.data() + kIndexHeaderSize;
  std::uint64_t lo = 0;
  std::uint64_t hi = usable_entries(index_bin);  // half-open [lo, hi)
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    const std::uint32_t t = load_u32(entries + mid * kEntrySize);
    if (t > trigram) {
      hi = mid;
    } else if (t < trigram) {
      lo = mid + 1;
    } else {
      return mid;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Entry> find_entry(std::span<const std::uint8_t> index_bin, std::uint32_t trigram) {
  const auto at = entry_position(index_bin, trigram);
  if (!at) return std::nullopt;
  const std::uint8_t* e = index_bin.data() + kIndexHeaderSize + *at * kEntrySize;
  return Entry{load_u32(e + 4), load_u64(e + 8)};
}

namespace {

// What one decode did: where it stopped and how many gaps of 0 it met.
struct DecodeEnd {
  const std::uint8_t* stop;
  std::uint64_t zero_gaps;
};

// Decodes up to `count` gaps from `p` (never past `end`), appending the ids
// to `out`: the loop behind decode_postings and decode_list.
DecodeEnd decode_gaps(const std::uint8_t* p, const std::uint8_t* const end, std::uint32_t count,
                      std::vector<std::uint32_t>& out) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t id = 0;
  std::uint64_t left = count;
  std::uint64_t zeros = 0;
  // Ids are written through a pointer into room made ahead, which keeps the
  // loop free of capacity checks. The room grows a bounded step at a time,
  // and never beyond the bytes left (every id takes one at least), so a
  // corrupt count cannot make it allocate much ahead of real data.
  while (left > 0 && p < end) {
    const auto step = static_cast<std::size_t>(
        std::min<std::uint64_t>({left, static_cast<std::uint64_t>(end - p), std::uint64_t{1} << 16}));
    const std::size_t base = out.size();
    out.resize(base + step);
    std::uint32_t* w = out.data() + base;
    std::uint32_t* const w_end = w + step;
    bool malformed = false;
    // One gap: `checked` guards against the data ending inside it.
    auto next = [&](bool checked) {
      std::uint32_t gap = *p++;
      if (gap & 0x80) {
        gap &= 0x7f;
        for (int shift = 7;; shift += 7) {
          if (shift > 28 || (checked && p == end)) {  // a sixth byte would be needed, or the data ended
            malformed = true;
            return;
          }
          const std::uint8_t b = *p++;
          gap |= static_cast<std::uint32_t>(b & 0x7f) << shift;  // bits above 31 are dropped
          if (!(b & 0x80)) break;
        }
      }
      zeros += gap == 0;
      id = gap > kMax - id ? kMax : id + gap;
      *w++ = id;
    };
    // A gap takes at most five bytes, so while five per id remain, a run of
    // ids needs no bounds checks at all.
    while (!malformed && w < w_end) {
      const auto run = std::min(static_cast<std::size_t>(w_end - w), static_cast<std::size_t>(end - p) / 5);
      if (run == 0) break;
      for (std::uint32_t* const stop = w + run; !malformed && w < stop;) next(false);
    }
    while (!malformed && w < w_end && p < end) next(true);
    const auto written = static_cast<std::size_t>(w - (out.data() + base));
    out.resize(base + written);
    if (malformed) return {nullptr, zeros};
    if (written < step) break;
    left -= written;
  }
  return {p, zeros};
}

}  // namespace

void decode_postings(std::span<const std::uint8_t> postings_bin, std::uint32_t count,
                     std::uint64_t offset, std::vector<std::uint32_t>& out) {
  if (count == 0 || postings_bin.size() < kPostingsHeaderSize) return;
  const std::uint64_t payload = postings_bin.size() - kPostingsHeaderSize;
  if (offset >= payload) return;
  const std::uint8_t* p = postings_bin.data() + kPostingsHeaderSize + offset;
  decode_gaps(p, postings_bin.data() + postings_bin.size(), count, out);
}

std::optional<ListSpan> list_at(std::span<const std::uint8_t> index_bin, std::uint64_t i, std::uint64_t payload_size) {
  const std::uint64_t n = usable_entries(index_bin);
  if (i >= n) return std::nullopt;
  const std::uint8_t* e = index_bin.data() + kIndexHeaderSize + i * kEntrySize;
  const std::uint64_t end = i + 1 < n ? load_u64(e + kEntrySize + 8) : payload_size;
  return ListSpan{load_u32(e + 4), load_u64(e + 8), end};
}

std::optional<ListSpan> find_list(std::span<const std::uint8_t> index_bin, std::uint32_t trigram,
                                  std::uint64_t payload_size) {
  const auto at = entry_position(index_bin, trigram);
  if (!at) return std::nullopt;
  return list_at(index_bin, *at, payload_size);
}

bool decode_list(std::span<const std::uint8_t> postings_bin, const ListSpan& list, std::uint32_t id_limit,
                 std::vector<std::uint32_t>& out) {
  if (postings_bin.size() < kPostingsHeaderSize) return false;
  const std::uint64_t payload = postings_bin.size() - kPostingsHeaderSize;
  if (list.count == 0 || list.offset >= list.end || list.end > payload) return false;
  const std::uint8_t* base = postings_bin.data() + kPostingsHeaderSize;
  const std::size_t before = out.size();
  const DecodeEnd d = decode_gaps(base + list.offset, base + list.end, list.count, out);
  const std::size_t got = out.size() - before;
  // Exactly `count` ids filling the list's bytes to the next list, strictly
  // ascending (no gap of 0 but a first id of 0), all naming a known file.
  const bool intact = d.stop == base + list.end && got == list.count &&
                      d.zero_gaps == (out[before] == 0 ? 1u : 0u) && out.back() < id_limit;
  if (!intact) out.resize(before);
  return intact;
}

PostingCursor PostingCursor::in_file(std::span<const std::uint8_t> postings_bin, std::uint32_t count,
                                     std::uint64_t offset) {
  if (postings_bin.size() < kPostingsHeaderSize || offset >= postings_bin.size() - kPostingsHeaderSize) return {};
  return PostingCursor(postings_bin.subspan(kPostingsHeaderSize + offset), count);
}

bool PostingCursor::seek(std::uint32_t target) {
  if (at_id_ && id_ >= target) return true;
  at_id_ = false;
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  for (;;) {
    // A block of bytes without a continuation bit is that many whole gaps;
    // their sum moves the id past all of them at once when none of them can
    // reach `target` (which also keeps the id below kMax: no saturation).
    // Gaps of a sorted list are at least 1, so a target nearer than a
    // block's length is not worth a try.
#if defined(VELGREP_SSE2)
    while (target - id_ > 16 && left_ >= 16 && end_ - p_ >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      if (_mm_movemask_epi8(v)) break;
      const __m128i halves = _mm_sad_epu8(v, _mm_setzero_si128());
      const auto sum = static_cast<std::uint64_t>(_mm_cvtsi128_si32(halves)) +
                       static_cast<std::uint64_t>(_mm_extract_epi16(halves, 4));
      if (id_ + sum >= target) break;
      id_ += static_cast<std::uint32_t>(sum);
      p_ += 16;
      left_ -= 16;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
      while (target - id_ > 8 && left_ >= 8 && end_ - p_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p_, 8);
        if (w & 0x8080808080808080ull) break;
        const std::uint64_t pairs = (w & 0x00FF00FF00FF00FFull) + ((w >> 8) & 0x00FF00FF00FF00FFull);
        const std::uint64_t sum = (pairs * 0x0001000100010001ull) >> 48;
        if (id_ + sum >= target) break;
        id_ += static_cast<std::uint32_t>(sum);
        p_ += 8;
        left_ -= 8;
      }
    }
    if (left_ == 0 || p_ == end_) break;
    // One gap, exactly as decode_postings reads it; then blocks again.
    std::uint32_t gap = *p_++;
    if (gap & 0x80) {
      gap &= 0x7f;
      for (int shift = 7;; shift += 7) {
        if (shift > 28 || p_ == end_) {
          left_ = 0;
          return false;
        }
        const std::uint8_t b = *p_++;
        gap |= static_cast<std::uint32_t>(b & 0x7f) << shift;
        if (!(b & 0x80)) break;
      }
    }
    id_ = gap > kMax - id_ ? kMax : id_ + gap;
    --left_;
    if (id_ >= target) {
      at_id_ = true;
      return true;
    }
  }
  left_ = 0;
  return false;
}

core::Status validate_index(std::span<const std::uint8_t> index_bin) {
  if (index_bin.size() < kIndexHeaderSize || std::memcmp(index_bin.data(), kIndexMagic, 4) != 0) {
    return core::fail("index.bin is not a VGI3 file");
  }
  const std::uint32_t version = load_u32(index_bin.data() + 4);
  if (version != kFormatVersion) return core::fail("unsupported index.bin version {}", version);
  const std::uint64_t n = entry_count(index_bin);
  constexpr std::uint64_t kMaxEntries = (std::numeric_limits<std::uint64_t>::max() - kIndexHeaderSize) / kEntrySize;
  if (n > kMaxEntries || index_bin.size() != kIndexHeaderSize + kEntrySize * n) {
    return core::fail("index.bin size does not match entry count");
  }
  return {};
}

core::Status validate_postings(std::span<const std::uint8_t> postings_bin) {
  if (postings_bin.size() < kPostingsHeaderSize || std::memcmp(postings_bin.data(), kPostingsMagic, 4) != 0) {
    return core::fail("postings.bin is not a VGP3 file");
  }
  const std::uint32_t version = load_u32(postings_bin.data() + 4);
  if (version != kFormatVersion) return core::fail("unsupported postings.bin version {}", version);
  return {};
}

}  // namespace store
