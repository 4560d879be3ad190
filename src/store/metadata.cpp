// metadata.json as the writer produces it, and the scanner that reads back
// exactly that form. The general reader for every other form is in
// metadata_general.cpp.
//
// The written form is one compact JSON object, no whitespace and no final
// line break:
//
//   {"version":4,"root":"/src/linux","git_revision":"0123ab..." | null,
//    "files":[{"rel":"Makefile","mtime_ms":1700000000000,"size":2100},...]}
//
// The element at position i of "files" is file id i. Strings escape '"', '\'
// and the control characters below 0x20 (\b \t \n \f \r, else \u00xx with
// lowercase hex digits); every other byte, DEL and all of UTF-8 included, is
// written as it is. Numbers are plain decimal.
//
// The scanner exists because every search loads this file: on a tree of
// 78,000 files it is several megabytes, and a general JSON parse plus building
// the table costs more than the whole load may. It matches the literal key
// sequence, takes unescaped strings as views into the text (which the
// resulting Metadata keeps, as a string or as a mapping of the file), and
// declines at the first byte that differs from the written form, leaving the
// decision, and every error message, to the general reader.
#include "store/metadata.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

#include "core/platform.h"
#if defined(VELGREP_SSE2)
#include <emmintrin.h>
#endif

#include "core/utf8.h"

namespace store {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// The first byte in [p, end) that ends a run of plain string content: '"',
// '\' or a control character, and with kNonAscii also any byte >= 0x80.
// Sixteen bytes at a time where there are vectors, else eight: in the word
// version the lowest flagged byte is exact for each condition (borrows only
// flag bytes above a true hit).
#define VG_INLINE [[gnu::always_inline]] inline

template <core::Isa kIsa, bool kNonAscii>
VG_INLINE const char* find_special_in(const char* p, const char* end) {
#if defined(VELGREP_SSE2)
  if constexpr (kIsa == core::Isa::Sse2) {
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control = _mm_set1_epi8(0x1f);
    while (end - p >= 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                                       _mm_cmpeq_epi8(_mm_max_epu8(x, control), control));
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
      if constexpr (kNonAscii) mask |= static_cast<unsigned>(_mm_movemask_epi8(x));
      if (mask) return p + std::countr_zero(mask);
      p += 16;
    }
  }
#endif
#if defined(VELGREP_NEON)
  if constexpr (kIsa == core::Isa::Neon) {
    const uint8x16_t quote = vdupq_n_u8('"');
    const uint8x16_t backslash = vdupq_n_u8('\\');
    const uint8x16_t control = vdupq_n_u8(0x1f);
    while (end - p >= 16) {
      const uint8x16_t x = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p));
      uint8x16_t hit = vorrq_u8(vorrq_u8(vceqq_u8(x, quote), vceqq_u8(x, backslash)), vcleq_u8(x, control));
      if constexpr (kNonAscii) hit = vorrq_u8(hit, vtstq_u8(x, vdupq_n_u8(0x80)));
      if (const std::uint64_t mask = core::neon_byte_mask(hit)) return p + (std::countr_zero(mask) >> 2);
      p += 16;
    }
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      std::uint64_t x;
      std::memcpy(&x, p, 8);
      const std::uint64_t q = x ^ (kOnes * '"');
      const std::uint64_t b = x ^ (kOnes * '\\');
      std::uint64_t m = (((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((x - kOnes * 0x20) & ~x)) & kHighs;
      if constexpr (kNonAscii) m |= x & kHighs;
      if (m) return p + (std::countr_zero(m) >> 3);
      p += 8;
    }
  }
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || (kNonAscii && c >= 0x80)) return p;
    ++p;
  }
  return end;
}

template <bool kNonAscii>
VG_INLINE const char* find_special(const char* p, const char* end) {
  return find_special_in<core::kBaseIsa, kNonAscii>(p, end);
}

// Eight ASCII digits at `p` as a number (most significant first), or false
// when any of them is not a digit. The check: a digit's high nibble is 3,
// and adding 6 keeps it so. The value: digits combined pairwise, then in
// fours, then the two halves, with three multiplications.
VG_INLINE bool eight_digits(const char* p, std::uint64_t& out) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  if (((x & 0xF0F0F0F0F0F0F0F0ull) | (((x + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4)) !=
      0x3333333333333333ull) {
    return false;
  }
  x -= 0x3030303030303030ull;
  x = x * 10 + (x >> 8);
  x = (((x & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
       (((x >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >> 32;
  out = static_cast<std::uint32_t>(x);
  return true;
}

void put_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const char* p = s.data();
  const char* const end = p + s.size();
  for (;;) {
    const char* q = find_special<false>(p, end);
    out.append(p, q);
    if (q == end) break;
    const auto c = static_cast<unsigned char>(*q);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(u, 6);
      }
    }
    p = q + 1;
  }
  out += '"';
}

void put_number(std::string& out, std::uint64_t v) {
  char buf[20];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The scanner. Each step takes the cursor by reference and either moves it
// past what the writer would have put there or returns false; the hot steps
// are forced inline (VG_INLINE) so the cursor stays in a register across a
// record.
template <std::size_t N>
VG_INLINE bool take(const char*& p, const char* end, const char (&lit)[N]) {
  constexpr std::size_t n = N - 1;
  if (static_cast<std::size_t>(end - p) < n) return false;
  if constexpr (n >= 8 && n <= 16) {
    // Two overlapping words; the literal's words fold into constants.
    std::uint64_t a, b, la, lb;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
    std::memcpy(&la, lit, 8);
    std::memcpy(&lb, lit + n - 8, 8);
    if ((a ^ la) | (b ^ lb)) return false;
  } else if (std::memcmp(p, lit, n) != 0) {
    return false;
  }
  p += n;
  return true;
}

VG_INLINE bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Plain decimal without leading zeros, within 64 bits.
VG_INLINE bool take_u64(const char*& p, const char* end, std::uint64_t& out) {
  const char* start = p;
  std::uint64_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Whole words of eight digits first (a millisecond time has thirteen);
    // the loop below takes the rest.
    std::uint64_t chunk;
    for (int i = 0; i < 2 && end - p >= 8 && eight_digits(p, chunk); ++i) {
      v = v * 100'000'000 + chunk;
      p += 8;
    }
  }
  // Nineteen digits always fit; only a twentieth needs a range check.
  const char* fast_end = end - start > 19 ? start + 19 : end;
  while (p < fast_end && is_digit(*p)) v = v * 10 + static_cast<unsigned>(*p++ - '0');
  if (p == start || (*start == '0' && p - start > 1)) return false;
  if (p < end && is_digit(*p)) {
    const auto d = static_cast<std::uint64_t>(*p - '0');
    if (p - start != 19 || v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
    ++p;
    if (p < end && is_digit(*p)) return false;
  }
  out = v;
  return true;
}

// Exactly sixteen lowercase hexadecimal digits, as serialize_linkage writes them.
bool take_hex64(const char*& p, const char* end, std::uint64_t& out) {
  if (end - p < 16) return false;
  std::uint64_t v = 0;
  for (int i = 0; i < 16; ++i) {
    const char c = p[i];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else {
      return false;
    }
    v = v << 4 | static_cast<std::uint64_t>(d);
  }
  p += 16;
  out = v;
  return true;
}

// A string with escapes, from just after its opening quote; returns the
// position after the closing quote, or nullptr. The writer only escapes '"',
// '\' and control characters, so \u is taken only for ASCII: surrogates
// and multi-byte forms stay with the general reader.
const char* take_escaped(const char* at, const char* end, core::StringArena& arena, std::string_view& out) {
  std::string s;
  for (;;) {
    const char* q = find_special<false>(at, end);
    s.append(at, q);
    if (q == end || static_cast<unsigned char>(*q) < 0x20) return nullptr;
    if (*q == '"') {
      // Escapes here only ever make ASCII, so this checks the raw bytes.
      if (!core::utf8_valid(s)) return nullptr;
      out = arena.store(s);
      return q + 1;
    }
    if (end - q < 2) return nullptr;
    switch (q[1]) {
      case '"': s += '"'; break;
      case '\\': s += '\\'; break;
      case 'b': s += '\b'; break;
      case 't': s += '\t'; break;
      case 'n': s += '\n'; break;
      case 'f': s += '\f'; break;
      case 'r': s += '\r'; break;
      case 'u': {
        if (end - q < 6 || q[2] != '0' || q[3] != '0') return nullptr;
        const int hi = hex_value(q[4]);
        const int lo = hex_value(q[5]);
        if (hi < 0 || lo < 0 || hi > 7) return nullptr;
        s += static_cast<char>(hi << 4 | lo);
        at = q + 6;
        continue;
      }
      default: return nullptr;
    }
    at = q + 2;
  }
}

// The rest of a string whose opening quote has been taken, as a view into
// the text when it has no escapes. Non-ASCII text is rare in paths, so
// UTF-8 is checked only for strings that have some.
VG_INLINE bool take_string(const char*& p, const char* end, core::StringArena& arena, std::string_view& out) {
  const char* q = find_special<true>(p, end);
  const bool ascii = q == end || static_cast<unsigned char>(*q) < 0x80;
  if (!ascii) q = find_special<false>(q, end);
  if (q < end && *q == '"') {
    out = std::string_view(p, static_cast<std::size_t>(q - p));
    if (!ascii && !core::utf8_valid(out)) return false;
    p = q + 1;
    return true;
  }
  const char* after = take_escaped(p, end, arena, out);
  if (!after) return false;
  p = after;
  return true;
}

VG_INLINE bool take_record(const char*& p, const char* end, core::StringArena& arena, IndexedFile& f) {
  return take(p, end, "{\"rel\":\"") && take_string(p, end, arena, f.rel) && take(p, end, ",\"mtime_ms\":") &&
         take_u64(p, end, f.mtime_ms) && take(p, end, ",\"size\":") && take_u64(p, end, f.size) &&
         take(p, end, "}");
}

bool take_files(const char*& cursor, const char* begin, const char* end, Metadata& md) {
  const char* p = cursor;
  md.layout.head_end = static_cast<std::size_t>(p - begin);
  md.layout.group_starts.clear();
  if (take(p, end, "]")) {
    md.layout.files_end = static_cast<std::size_t>(cursor - begin);
    cursor = p;
    return true;
  }
  // Records average well over 40 bytes; one reservation avoids regrowth.
  md.files.reserve(static_cast<std::size_t>(end - p) / 40);
  // Records gather in a small local batch: appending one at a time would
  // cost a call per record and keep the cursor from staying in a register.
  constexpr int kBatch = 128;
  IndexedFile batch[kBatch];
  int n = 0;
  for (std::size_t record = 0;; ++record) {
    if (record % kRecordsPerGroup == 0) md.layout.group_starts.push_back(static_cast<std::size_t>(p - begin));
    IndexedFile& f = batch[n];
    if (!take_record(p, end, md.arena, f)) return false;
    if (++n == kBatch) {
      md.files.insert(md.files.end(), batch, batch + n);
      n = 0;
    }
    if (take(p, end, ",")) continue;
    md.layout.files_end = static_cast<std::size_t>(p - begin);
    if (!take(p, end, "]")) return false;
    md.files.insert(md.files.end(), batch, batch + n);
    cursor = p;
    return true;
  }
}

// The "integrity" member our writer puts after "files", if it is there.
bool take_linkage(const char*& p, const char* end, Metadata& md) {
  if (take(p, end, ",\"integrity\":{")) {
    Linkage& l = md.linkage.emplace();
    std::uint64_t group;
    if (!take(p, end, "\"stamp\":\"") || !take_hex64(p, end, l.stamp) || !take(p, end, "\",\"files\":") ||
        !take_u64(p, end, l.files) || !take(p, end, ",\"group\":") || !take_u64(p, end, group) ||
        !take(p, end, ",\"index_bin\":[") || !take_u64(p, end, l.index_size) || !take(p, end, ",\"") ||
        !take_hex64(p, end, l.index_hash) || !take(p, end, "\"],\"postings_bin\":") ||
        !take_u64(p, end, l.postings_size) || !take(p, end, ",\"head\":\"") || !take_hex64(p, end, l.head_hash) ||
        !take(p, end, "\",\"groups\":[")) {
      return false;
    }
    l.group = group;
    l.group_hashes.reserve(md.layout.group_starts.size());
    if (!take(p, end, "]")) {
      for (;;) {
        std::uint64_t h;
        if (!take(p, end, "\"") || !take_hex64(p, end, h) || !take(p, end, "\"")) return false;
        l.group_hashes.push_back(h);
        if (take(p, end, ",")) continue;
        if (!take(p, end, "]")) return false;
        break;
      }
    }
    if (!take(p, end, ",\"starts\":[")) return false;
    l.group_starts.reserve(l.group_hashes.size());
    if (!take(p, end, "]")) {
      for (;;) {
        std::uint64_t at;
        if (!take_u64(p, end, at)) return false;
        l.group_starts.push_back(at);
        if (take(p, end, ",")) continue;
        if (!take(p, end, "]")) return false;
        break;
      }
    }
    if (!take(p, end, "}")) return false;
  }
  return true;
}

// Everything up to and including the '[' of "files".
bool take_head(const char*& p, const char* end, Metadata& md) {
  std::uint64_t version;
  std::string_view root;
  if (!take(p, end, "{\"version\":") || !take_u64(p, end, version) ||
      version > std::numeric_limits<std::uint32_t>::max() || !take(p, end, ",\"root\":\"") ||
      !take_string(p, end, md.arena, root) || !take(p, end, ",\"git_revision\":")) {
    return false;
  }
  md.version = static_cast<std::uint32_t>(version);
  md.root.assign(root);
  if (take(p, end, "null")) {
    md.git_revision.reset();
  } else {
    std::string_view rev;
    if (!take(p, end, "\"") || !take_string(p, end, md.arena, rev)) return false;
    md.git_revision.emplace(rev);
  }
  return take(p, end, ",\"files\":[");
}

bool take_document(std::string_view doc, Metadata& md) {
  const char* p = doc.data();
  const char* const end = p + doc.size();
  if (!take_head(p, end, md) || !take_files(p, doc.data(), end, md)) return false;
  if (!take_linkage(p, end, md) || !take(p, end, "}")) return false;
  md.layout.records = md.files.size();
  md.text = doc;
  // An editor may have added a final line break; that is still our file.
  while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  return p == end;
}

// The lazy reading: the head and the integrity member (found from the
// end), which says where each group of records starts; the records
// themselves are not looked at. Whether the text is our writer's output is
// for the integrity checks to prove: the head and the tables at load, each
// group's text when it is first used.
bool take_document_lazily(std::string_view doc, Metadata& md) {
  const char* p = doc.data();
  const char* const end = p + doc.size();
  if (!take_head(p, end, md)) return false;
  const std::size_t head_end = static_cast<std::size_t>(p - doc.data());
  constexpr std::string_view kTail = "],\"integrity\":{\"stamp\":\"";
  const std::size_t files_end = doc.rfind(kTail);
  if (files_end == std::string_view::npos || files_end < head_end) return false;
  const char* q = doc.data() + files_end + 1;
  if (!take_linkage(q, end, md) || !md.linkage || !take(q, end, "}")) return false;
  while (q < end && (*q == ' ' || *q == '\n' || *q == '\r' || *q == '\t')) ++q;
  if (q != end) return false;
  const Linkage& l = *md.linkage;
  md.layout.head_end = head_end;
  md.layout.files_end = files_end;
  md.layout.records = static_cast<std::size_t>(l.files);
  md.layout.group_starts.assign(l.group_starts.begin(), l.group_starts.end());
  // Starts that could not be the writer's leave the verdict to the full read.
  for (std::size_t g = 0; g < md.layout.group_starts.size(); ++g) {
    const std::size_t at = md.layout.group_starts[g];
    if (at < head_end || at >= files_end || (g > 0 && at <= md.layout.group_starts[g - 1])) return false;
  }
  if ((md.layout.records != 0) != !md.layout.group_starts.empty() ||
      (md.layout.records != 0 && md.layout.group_starts.front() != head_end)) {
    return false;
  }
  md.text = doc;
  md.lazy = true;
  return true;
}


#undef VG_INLINE

// Reads `md`'s own copy of the text: views into it stay valid as long as `md`.
bool read_compact(Metadata& md, std::string text, std::string_view& doc) {
  doc = md.arena.adopt(std::move(text));
  return take_document(doc, md);
}

}  // namespace

std::size_t find_records(std::string_view text, std::size_t begin, std::size_t end, std::size_t every,
                         std::vector<std::size_t>& starts) {
  const char* const base = text.data();
  const char* p = base + begin;
  const char* const stop = base + end;
  std::size_t count = 0;
  const auto found = [&](const char* at) {
    if (count % every == 0) starts.push_back(static_cast<std::size_t>(at - base));
    ++count;
  };
#if defined(VELGREP_SSE2)
  const __m128i brace = _mm_set1_epi8('{');
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i r = _mm_set1_epi8('r');
  const auto starts_in = [&](const char* at) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2));
    const __m128i hit = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, brace), _mm_cmpeq_epi8(b, quote)),
                                      _mm_cmpeq_epi8(c, r));
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit)));
  };
  // Where only every so many starts are wanted, 64 bytes are counted at a
  // time, and their starts are looked at one by one only when a wanted one
  // is among them: a branch per record would be mispredicted all the time.
  while (every > 64 && stop - p >= 66) {
    const std::uint64_t m = starts_in(p) | starts_in(p + 16) << 16 | starts_in(p + 32) << 32 | starts_in(p + 48) << 48;
    // Without a popcount instruction in the baseline std::popcount is a
    // library call; this block is at most 64 bits set, counted in place.
    std::uint64_t c = m - ((m >> 1) & 0x5555555555555555ull);
    c = (c & 0x3333333333333333ull) + ((c >> 2) & 0x3333333333333333ull);
    const auto n = static_cast<std::size_t>((((c + (c >> 4)) & 0x0F0F0F0F0F0F0F0Full) * 0x0101010101010101ull) >> 56);
    if (count % every + n >= every || count % every == 0) {
      for (std::uint64_t bits = m; bits; bits &= bits - 1) found(p + std::countr_zero(bits));
    } else {
      count += n;
    }
    p += 64;
  }
  while (stop - p >= 18) {
    auto m = starts_in(p);
    while (m) {
      found(p + std::countr_zero(m));
      m &= m - 1;
    }
    p += 16;
  }
#endif
  for (; stop - p >= 3; ++p) {
    if (p[0] == '{' && p[1] == '"' && p[2] == 'r') found(p);
  }
  return count;
}

std::optional<IndexedFile> decode_record(std::string_view text, std::size_t at, core::StringArena& arena) {
  const char* p = text.data() + std::min(at, text.size());
  IndexedFile f;
  if (!take_record(p, text.data() + text.size(), arena, f)) return std::nullopt;
  return f;
}

std::string serialize_metadata(std::string_view root, const std::optional<std::string>& git_revision,
                               std::span<const IndexedFile> files, std::uint32_t version, MetadataLayout* layout) {
  std::size_t want = 96 + root.size() + (git_revision ? git_revision->size() : 0);
  for (const IndexedFile& f : files) want += f.rel.size() + 64;
  std::string out;
  out.reserve(want);
  out += "{\"version\":";
  put_number(out, version);
  out += ",\"root\":";
  put_escaped(out, root);
  out += ",\"git_revision\":";
  if (git_revision) {
    put_escaped(out, *git_revision);
  } else {
    out += "null";
  }
  out += ",\"files\":[";
  if (layout) {
    layout->head_end = out.size();
    layout->group_starts.clear();
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i) out += ',';
    if (layout && i % kRecordsPerGroup == 0) layout->group_starts.push_back(out.size());
    out += "{\"rel\":";
    put_escaped(out, files[i].rel);
    out += ",\"mtime_ms\":";
    put_number(out, files[i].mtime_ms);
    out += ",\"size\":";
    put_number(out, files[i].size);
    out += '}';
  }
  if (layout) {
    layout->files_end = out.size();
    layout->records = files.size();
  }
  out += "]}";
  return out;
}

std::string serialize_linkage(const Linkage& l) {
  std::string out = fmt::format(",\"integrity\":{{\"stamp\":\"{:016x}\",\"files\":{},\"group\":{},\"index_bin\":[{},\"{:016x}\"],"
                                "\"postings_bin\":{},\"head\":\"{:016x}\",\"groups\":[",
                                l.stamp, l.files, l.group, l.index_size, l.index_hash, l.postings_size, l.head_hash);
  for (std::size_t i = 0; i < l.group_hashes.size(); ++i) {
    if (i) out += ',';
    out += fmt::format("\"{:016x}\"", l.group_hashes[i]);
  }
  out += "],\"starts\":[";
  for (std::size_t i = 0; i < l.group_starts.size(); ++i) {
    if (i) out += ',';
    put_number(out, l.group_starts[i]);
  }
  out += "]}";
  return out;
}

namespace detail {

std::optional<Metadata> parse_metadata_compact(std::string text) {
  Metadata md;
  std::string_view doc;
  if (!read_compact(md, std::move(text), doc)) return std::nullopt;
  return md;
}

const char* find_special_with(core::Isa isa, bool non_ascii, const char* p, const char* end) {
  switch (isa) {
#if defined(VELGREP_SSE2)
    case core::Isa::Sse2:
    case core::Isa::Avx2:
      return non_ascii ? find_special_in<core::Isa::Sse2, true>(p, end) : find_special_in<core::Isa::Sse2, false>(p, end);
#endif
#if defined(VELGREP_NEON)
    case core::Isa::Neon:
      return non_ascii ? find_special_in<core::Isa::Neon, true>(p, end) : find_special_in<core::Isa::Neon, false>(p, end);
#endif
    default:
      return non_ascii ? find_special_in<core::Isa::Scalar, true>(p, end)
                       : find_special_in<core::Isa::Scalar, false>(p, end);
  }
}

}  // namespace detail

core::Result<Metadata> read_metadata(const std::string& path, bool lazy) {
  auto mapped = MappedFile::map(path);
  if (!mapped) return core::fail(std::move(mapped.error()));
  Metadata md;
  md.mapping = std::move(*mapped);
  md.source = md.mapping.identity();
  const auto bytes = md.mapping.bytes();
  const std::string_view doc(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (lazy) {
    if (take_document_lazily(doc, md)) return md;
    // Not ours, or not whole: read in full, which gives its verdict.
    MappedFile keep = std::move(md.mapping);
    md = Metadata{};
    md.mapping = std::move(keep);
    md.source = md.mapping.identity();
  }
  if (take_document(doc, md)) return md;
  // The general reader copies what it keeps, so the mapping goes with md.
  auto general = detail::parse_metadata_general(doc);
  if (!general && !core::utf8_valid(doc)) return core::fail("stream did not contain valid UTF-8");
  if (general) {
    general->source = md.source;
    // Only our writer puts this member there, always in the compact form.
    general->altered = doc.find("\"integrity\":") != std::string_view::npos;
  }
  return general;
}

core::Result<Metadata> parse_metadata(std::string text) {
  Metadata md;
  std::string_view doc;
  if (read_compact(md, std::move(text), doc)) return md;
  // `doc` lives in md's arena, so md stays until the general reader is done.
  return detail::parse_metadata_general(doc);
}

}  // namespace store
