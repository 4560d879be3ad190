#include "core/bytes.h"

#include <string.h>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace core {

std::size_t count_byte(const char* p, std::size_t n, unsigned char b) {
  std::size_t count = 0, i = 0;
#if defined(__SSE2__)
  // Matches subtract -1 from per-lane byte counters; before a counter can
  // wrap (255 blocks), the lanes are summed with a sum of absolute
  // differences against zero.
  const __m128i needle = _mm_set1_epi8(static_cast<char>(b));
  while (i + 16 <= n) {
    __m128i acc = _mm_setzero_si128();
    const std::size_t blocks = std::min<std::size_t>((n - i) / 16, 255);
    for (std::size_t k = 0; k < blocks; ++k, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(v, needle));
    }
    const __m128i sums = _mm_sad_epu8(acc, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; i + 8 <= n; i += 8) count += count_in_word(p + i, b);
  for (; i < n; ++i) count += static_cast<unsigned char>(p[i]) == b;
  return count;
}

std::size_t find_last(std::string_view text, std::string_view needle) {
  if (needle.empty()) return 0;
  if (needle.size() > text.size()) return std::string_view::npos;
  // Candidates by their first byte, from the last place a match fits.
  std::size_t end = text.size() - needle.size() + 1;
  while (end > 0) {
    const void* hit = ::memrchr(text.data(), needle[0], end);
    if (!hit) break;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (std::memcmp(text.data() + at, needle.data(), needle.size()) == 0) return at;
    end = at;
  }
  return std::string_view::npos;
}

// Candidates are the positions where the needle's first and last bytes both
// sit at the right distance, sixteen positions at a time; only those are
// compared in full. On source text that rejects nearly every position, and
// it runs several times faster than memmem.
std::size_t find(std::string_view text, std::string_view needle, std::size_t pos) {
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
  std::size_t i = pos;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(needle[0]);
  const __m128i last = _mm_set1_epi8(needle[m - 1]);
  while (i + 16 <= last_start + 1) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + m - 1));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (mask) {
      const auto bit = static_cast<std::size_t>(__builtin_ctz(mask));
      if (std::memcmp(p + i + bit + 1, needle.data() + 1, m - 2) == 0) return i + bit;
      mask &= mask - 1;
    }
    i += 16;
  }
#endif
  for (; i <= last_start; ++i) {
    if (p[i] == needle[0] && p[i + m - 1] == needle[m - 1] && std::memcmp(p + i + 1, needle.data() + 1, m - 2) == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

bool contains(std::string_view text, std::string_view needle) { return find(text, needle) != std::string_view::npos; }

}  // namespace core
