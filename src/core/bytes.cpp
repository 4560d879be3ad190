#include "core/bytes.h"

#include <string.h>

#include <algorithm>
#include <bit>

#if defined(VELGREP_SSE2)
#include <emmintrin.h>
#include <immintrin.h>
#endif

namespace core {

namespace {

// Matches subtract -1 from per-lane byte counters; before a counter can wrap
// (255 blocks), the lanes are summed.
#if defined(VELGREP_SSE2)
std::size_t count_blocks_sse2(const char* p, std::size_t& i, std::size_t n, unsigned char b) {
  std::size_t count = 0;
  const __m128i needle = _mm_set1_epi8(static_cast<char>(b));
  while (i + 16 <= n) {
    __m128i acc = _mm_setzero_si128();
    const std::size_t blocks = std::min<std::size_t>((n - i) / 16, 255);
    for (std::size_t k = 0; k < blocks; ++k, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(v, needle));
    }
    // A sum of absolute differences against zero adds the lanes in halves.
    const __m128i sums = _mm_sad_epu8(acc, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
  return count;
}
#endif

#if defined(VELGREP_NEON)
std::size_t count_blocks_neon(const char* p, std::size_t& i, std::size_t n, unsigned char b) {
  std::size_t count = 0;
  const uint8x16_t needle = vdupq_n_u8(b);
  const auto* q = reinterpret_cast<const std::uint8_t*>(p);
  while (i + 16 <= n) {
    uint8x16_t acc = vdupq_n_u8(0);
    const std::size_t blocks = std::min<std::size_t>((n - i) / 16, 255);
    for (std::size_t k = 0; k < blocks; ++k, i += 16) acc = vsubq_u8(acc, vceqq_u8(vld1q_u8(q + i), needle));
    count += vaddlvq_u8(acc);
  }
  return count;
}
#endif

}  // namespace

namespace detail {

std::size_t count_byte_with(Isa isa, const char* p, std::size_t n, unsigned char b) {
  std::size_t count = 0, i = 0;
#if defined(VELGREP_SSE2)
  if (isa == Isa::Sse2 || isa == Isa::Avx2) count = count_blocks_sse2(p, i, n, b);
#endif
#if defined(VELGREP_NEON)
  if (isa == Isa::Neon) count = count_blocks_neon(p, i, n, b);
#endif
  (void)isa;
  for (; i + 8 <= n; i += 8) count += count_in_word(p + i, b);
  for (; i < n; ++i) count += static_cast<unsigned char>(p[i]) == b;
  return count;
}

// Eight bytes at a time from the end; in each word every byte equal to `b`
// is flagged exactly (no borrow crosses a byte), so the highest flag is the
// last match.
const char* find_last_byte_portable(const char* p, std::size_t n, unsigned char b) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  if constexpr (std::endian::native == std::endian::little) {
    while (n >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p + n - 8, 8);
      const std::uint64_t x = w ^ (kOnes * b);
      const std::uint64_t hits = ~(((x & ~kHigh) + ~kHigh) | x) & kHigh;
      if (hits) return p + n - 8 + ((63 - std::countl_zero(hits)) >> 3);
      n -= 8;
    }
  }
  while (n > 0) {
    --n;
    if (static_cast<unsigned char>(p[n]) == b) return p + n;
  }
  return nullptr;
}

}  // namespace detail

std::size_t count_byte(const char* p, std::size_t n, unsigned char b) { return detail::count_byte_with(kBaseIsa, p, n, b); }

const char* find_last_byte(const char* p, std::size_t n, unsigned char b) {
#if defined(VELGREP_LINUX)
  return static_cast<const char*>(::memrchr(p, b, n));
#else
  return detail::find_last_byte_portable(p, n, b);
#endif
}

std::size_t find_last(std::string_view text, std::string_view needle) {
  if (needle.empty()) return 0;
  if (needle.size() > text.size()) return std::string_view::npos;
  // Candidates by their first byte, from the last place a match fits.
  std::size_t end = text.size() - needle.size() + 1;
  while (end > 0) {
    const char* hit = find_last_byte(text.data(), end, static_cast<unsigned char>(needle[0]));
    if (!hit) break;
    const auto at = static_cast<std::size_t>(hit - text.data());
    if (std::memcmp(text.data() + at, needle.data(), needle.size()) == 0) return at;
    end = at;
  }
  return std::string_view::npos;
}

namespace {

// How common each byte is in source text, as a rank (0 the rarest, 255 the
// most common), counted once over 68 MB of kernel and Go sources.
constexpr unsigned char kByteRank[256] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 250, 249, 9, 10, 11, 12, 13,
    14, 15, 16, 17, 75, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
    255, 171, 186, 182, 112, 170, 184, 165, 232, 233, 227, 176, 240, 222, 199, 198,
    251, 223, 214, 210, 196, 191, 195, 180, 205, 187, 181, 231, 173, 219, 212, 156,
    163, 221, 197, 217, 208, 229, 204, 194, 190, 218, 150, 179, 207, 209, 211, 203,
    206, 169, 224, 216, 228, 192, 178, 193, 185, 177, 166, 189, 172, 188, 142, 253,
    164, 245, 225, 243, 242, 254, 237, 220, 230, 247, 167, 213, 239, 234, 244, 241,
    236, 183, 248, 246, 252, 238, 226, 215, 235, 200, 175, 202, 174, 201, 159, 29,
    158, 138, 151, 131, 147, 130, 122, 126, 135, 129, 115, 128, 149, 124, 104, 139,
    113, 92, 86, 97, 136, 123, 118, 103, 114, 119, 148, 120, 145, 105, 101, 109,
    132, 125, 90, 88, 116, 117, 108, 102, 146, 94, 106, 91, 89, 121, 134, 140,
    133, 99, 84, 96, 95, 85, 111, 98, 155, 107, 144, 143, 153, 141, 110, 127,
    30, 31, 83, 80, 76, 78, 32, 33, 34, 35, 36, 37, 38, 39, 77, 79,
    40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55,
    56, 57, 100, 154, 161, 168, 162, 160, 157, 152, 81, 87, 93, 82, 58, 137,
    59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74,
};

// The two needle positions to test before a full comparison: the rarest
// byte, then the rarest at another position; in increasing order.
struct Probe {
  std::size_t first, second;
};

Probe choose_probe(std::string_view needle) {
  auto rank = [&](std::size_t i) { return kByteRank[static_cast<unsigned char>(needle[i])]; };
  std::size_t a = 0;
  for (std::size_t i = 1; i < needle.size(); ++i) {
    if (rank(i) < rank(a)) a = i;
  }
  std::size_t b = a == 0 ? 1 : 0;
  for (std::size_t i = 0; i < needle.size(); ++i) {
    if (i != a && rank(i) < rank(b)) b = i;
  }
  return a < b ? Probe{a, b} : Probe{b, a};
}

// Where a vector scan stopped: at a match, or at the first position it left
// for a narrower scan.
struct ScanEnd {
  std::size_t at;
  bool found;
};

// Only start positions whose whole needle fits are scanned, so both probes
// stay inside the text. Each scan tests the two probe bytes of 32 or 16 start
// positions at once and compares in full only where both hold.
#if defined(VELGREP_AVX2)
[[gnu::target("avx2")]] ScanEnd scan_avx2(const char* p, std::size_t i, std::size_t last_start,
                                           std::string_view needle, Probe pr) {
  const __m256i b1 = _mm256_set1_epi8(needle[pr.first]);
  const __m256i b2 = _mm256_set1_epi8(needle[pr.second]);
  while (i + 32 <= last_start + 1) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + pr.first));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + pr.second));
    auto mask = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(x, b1), _mm256_cmpeq_epi8(y, b2))));
    while (mask) {
      const auto bit = static_cast<std::size_t>(std::countr_zero(mask));
      if (std::memcmp(p + i + bit, needle.data(), needle.size()) == 0) return {i + bit, true};
      mask &= mask - 1;
    }
    i += 32;
  }
  return {i, false};
}
#endif

#if defined(VELGREP_SSE2)
ScanEnd scan_sse2(const char* p, std::size_t i, std::size_t last_start, std::string_view needle, Probe pr) {
  const __m128i b1 = _mm_set1_epi8(needle[pr.first]);
  const __m128i b2 = _mm_set1_epi8(needle[pr.second]);
  while (i + 16 <= last_start + 1) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + pr.first));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + pr.second));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, b1), _mm_cmpeq_epi8(y, b2))));
    while (mask) {
      const auto bit = static_cast<std::size_t>(std::countr_zero(mask));
      if (std::memcmp(p + i + bit, needle.data(), needle.size()) == 0) return {i + bit, true};
      mask &= mask - 1;
    }
    i += 16;
  }
  return {i, false};
}
#endif

#if defined(VELGREP_NEON)
ScanEnd scan_neon(const char* p, std::size_t i, std::size_t last_start, std::string_view needle, Probe pr) {
  const auto* q = reinterpret_cast<const std::uint8_t*>(p);
  const uint8x16_t b1 = vdupq_n_u8(static_cast<std::uint8_t>(needle[pr.first]));
  const uint8x16_t b2 = vdupq_n_u8(static_cast<std::uint8_t>(needle[pr.second]));
  while (i + 16 <= last_start + 1) {
    const uint8x16_t x = vld1q_u8(q + i + pr.first);
    const uint8x16_t y = vld1q_u8(q + i + pr.second);
    std::uint64_t mask = neon_byte_mask(vandq_u8(vceqq_u8(x, b1), vceqq_u8(y, b2)));
    while (mask) {
      const auto at = static_cast<std::size_t>(std::countr_zero(mask)) >> 2;
      if (std::memcmp(p + i + at, needle.data(), needle.size()) == 0) return {i + at, true};
      mask &= mask - 1;
    }
    i += 16;
  }
  return {i, false};
}
#endif

}  // namespace

namespace detail {

std::size_t find_with(Isa isa, std::string_view text, std::string_view needle, std::size_t pos) {
  if (pos > text.size()) return std::string_view::npos;
  const std::size_t m = needle.size();
  if (m == 0) return pos;
  const char* p = text.data();
  const std::size_t n = text.size();
  if (m == 1) {
    const void* hit = std::memchr(p + pos, needle[0], n - pos);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - p) : std::string_view::npos;
  }
  if (m > n - pos) return std::string_view::npos;
  const std::size_t last_start = n - m;  // the last position a match can start at
  const Probe pr = choose_probe(needle);
  ScanEnd end{pos, false};
#if defined(VELGREP_AVX2)
  if (isa == Isa::Avx2) end = scan_avx2(p, end.at, last_start, needle, pr);
#endif
#if defined(VELGREP_SSE2)
  if (!end.found && (isa == Isa::Sse2 || isa == Isa::Avx2)) end = scan_sse2(p, end.at, last_start, needle, pr);
#endif
#if defined(VELGREP_NEON)
  if (isa == Isa::Neon) end = scan_neon(p, end.at, last_start, needle, pr);
#endif
  (void)isa;
  if (end.found) return end.at;
  for (std::size_t i = end.at; i <= last_start; ++i) {
    if (p[i + pr.first] == needle[pr.first] && p[i + pr.second] == needle[pr.second] &&
        std::memcmp(p + i, needle.data(), m) == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace detail

// Candidates are the positions where the needle's two rarest bytes both sit
// at the right distance, 32 or 16 positions at a time; only those are
// compared in full. On source text that rejects nearly every position, and
// it runs several times faster than memmem.
std::size_t find(std::string_view text, std::string_view needle, std::size_t pos) {
#if defined(VELGREP_AVX2)
  static const Isa isa = __builtin_cpu_supports("avx2") ? Isa::Avx2 : Isa::Sse2;
#else
  constexpr Isa isa = kBaseIsa;
#endif
  return detail::find_with(isa, text, needle, pos);
}

bool contains(std::string_view text, std::string_view needle) { return find(text, needle) != std::string_view::npos; }

}  // namespace core
