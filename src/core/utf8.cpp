#include "core/utf8.h"

#include <fmt/format.h>

#include <cassert>
#include <cstring>

#include <bit>

#include "core/platform.h"

#if defined(VELGREP_SSE2)
#include <emmintrin.h>
#endif

namespace core {

namespace {

// Offset of the first byte >= 0x80 at or after `i` (with kNul also the
// first NUL byte), or s.size(): 64 bytes at a time with one test while none
// is flagged, then 16, then one word.
template <bool kNul = false>
std::size_t skip_ascii(Isa isa, std::string_view s, std::size_t i) {
  const char* p = s.data();
  const std::size_t n = s.size();
#if defined(VELGREP_SSE2)
  if (isa == Isa::Sse2 || isa == Isa::Avx2) {
    // A byte is flagged by its top bit; with kNul a NUL byte sets all of it.
    const auto flags = [](__m128i x) {
      if constexpr (kNul) return _mm_or_si128(x, _mm_cmpeq_epi8(x, _mm_setzero_si128()));
      return x;
    };
    while (i + 64 <= n) {
      const __m128i a = flags(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
      const __m128i b = flags(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16)));
      const __m128i c = flags(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32)));
      const __m128i d = flags(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48)));
      if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)))) break;
      i += 64;
    }
    while (i + 16 <= n) {
      const int m = _mm_movemask_epi8(flags(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
      if (m) return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(m)));
      i += 16;
    }
  }
#endif
#if defined(VELGREP_NEON)
  if (isa == Isa::Neon) {
    const auto* q = reinterpret_cast<const std::uint8_t*>(p);
    const auto flags = [](uint8x16_t x) {
      if constexpr (kNul) return vorrq_u8(x, vceqzq_u8(x));
      return x;
    };
    while (i + 64 <= n) {
      const uint8x16_t any = vorrq_u8(vorrq_u8(flags(vld1q_u8(q + i)), flags(vld1q_u8(q + i + 16))),
                                      vorrq_u8(flags(vld1q_u8(q + i + 32)), flags(vld1q_u8(q + i + 48))));
      if (vmaxvq_u8(any) >= 0x80) break;
      i += 64;
    }
    while (i + 16 <= n) {
      const std::uint64_t m = neon_byte_mask(vtstq_u8(flags(vld1q_u8(q + i)), vdupq_n_u8(0x80)));
      if (m) return i + (static_cast<std::size_t>(std::countr_zero(m)) >> 2);
      i += 16;
    }
  }
#endif
  (void)isa;
  if constexpr (std::endian::native == std::endian::little) {
    // The lowest flag is exact: a NUL's borrow flags only bytes above it.
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      std::uint64_t m = w & kHigh;
      if constexpr (kNul) m |= (w - kOnes) & ~w & kHigh;
      if (m) return i + static_cast<std::size_t>(std::countr_zero(m) >> 3);
      i += 8;
    }
  }
  while (i < n && static_cast<unsigned char>(p[i]) < 0x80 && (!kNul || p[i] != 0)) ++i;
  return i;
}

}  // namespace

namespace detail {

// Source text is almost all ASCII: whole blocks of it are skipped with one
// test each, and only the bytes around a non-ASCII character are decoded.
bool utf8_valid_with(Isa isa, std::string_view bytes) {
  std::size_t i = 0;
  for (;;) {
    i = skip_ascii(isa, bytes, i);
    if (i >= bytes.size()) return true;
    const std::size_t len = utf8_sequence_length(bytes, i);
    if (!len) return false;
    i += len;
  }
}

TextCheck check_text_with(Isa isa, std::string_view bytes) {
  std::size_t i = 0;
  for (;;) {
    i = skip_ascii<true>(isa, bytes, i);
    if (i >= bytes.size()) return {true, false};
    if (bytes[i] == '\0') return {utf8_valid_with(isa, bytes.substr(i + 1)), true};
    const std::size_t len = utf8_sequence_length(bytes, i);
    if (!len) return {false, std::memchr(bytes.data() + i, '\0', bytes.size() - i) != nullptr};
    i += len;
  }
}

}  // namespace detail

bool utf8_valid(std::string_view bytes) { return detail::utf8_valid_with(kBaseIsa, bytes); }

TextCheck check_text(std::string_view bytes) { return detail::check_text_with(kBaseIsa, bytes); }

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {

// What a lead byte promises: the sequence length (0: not a lead byte) and
// the bounds of the byte after it (which exclude overlong forms, surrogates
// and values beyond U+10FFFF); later bytes are 0x80..0xBF.
struct Lead {
  std::size_t len;
  unsigned lo, hi;
};

Lead lead_of(unsigned char b0) {
  if (b0 < 0x80) return {1, 0, 0};
  if (b0 >= 0xC2 && b0 <= 0xDF) return {2, 0x80, 0xBF};
  if (b0 >= 0xE0 && b0 <= 0xEF) return {3, b0 == 0xE0 ? 0xA0u : 0x80u, b0 == 0xED ? 0x9Fu : 0xBFu};
  if (b0 >= 0xF0 && b0 <= 0xF4) return {4, b0 == 0xF0 ? 0x90u : 0x80u, b0 == 0xF4 ? 0x8Fu : 0xBFu};
  return {0, 0, 0};
}

// How many bytes from s[i] on fit the sequence its lead byte starts (at least
// 1): the whole length for a valid sequence, else the maximal prefix that
// could still have begun one.
std::size_t fitting_prefix(std::string_view s, std::size_t i, const Lead& lead) {
  std::size_t k = 1;
  for (; k < lead.len && i + k < s.size(); ++k) {
    const unsigned b = static_cast<unsigned char>(s[i + k]);
    if (b < (k == 1 ? lead.lo : 0x80u) || b > (k == 1 ? lead.hi : 0xBFu)) break;
  }
  return k;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const Lead lead = lead_of(static_cast<unsigned char>(s[i]));
  if (lead.len <= 1) return lead.len;
  return fitting_prefix(s, i, lead) == lead.len ? lead.len : 0;
}

Utf8Char decode_utf8_at(std::string_view s, std::size_t i) {
  assert(i < s.size());
  const auto b0 = static_cast<unsigned char>(s[i]);
  const Lead lead = lead_of(b0);
  if (lead.len == 1) return {b0, 1, true};
  const std::size_t fit = lead.len == 0 ? 1 : fitting_prefix(s, i, lead);
  if (fit != lead.len) return {0xFFFD, fit, false};
  // The lead byte keeps 7 - len bits, each later byte 6.
  char32_t c = b0 & (0x7Fu >> lead.len);
  for (std::size_t k = 1; k < lead.len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
  return {c, lead.len, true};
}

std::optional<std::u32string> decode_utf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Char ch = decode_utf8_at(s, i);
    if (!ch.valid) return std::nullopt;
    out.push_back(ch.value);
    i += ch.length;
  }
  return out;
}

std::optional<std::string> utf8_error(std::string_view s) {
  if (utf8_valid(s)) return std::nullopt;
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Char ch = decode_utf8_at(s, i);
    if (!ch.valid) {
      const unsigned char lead = static_cast<unsigned char>(s[i]);
      if (lead >= 0xC2 && lead <= 0xF4 && i + ch.length == s.size()) {
        return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      }
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", ch.length, i);
    }
    i += ch.length;
  }
  return std::nullopt;
}

std::string lossy_utf8(std::string_view s) {
  if (utf8_valid(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Char ch = decode_utf8_at(s, i);
    if (ch.valid) {
      out.append(s.substr(i, ch.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += ch.length;
  }
  return out;
}

namespace {

// Length of the White_Space character at s[i], or 0.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  const unsigned c = b(i);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
  if (c == 0xE1 && b(i + 1) == 0x9A && b(i + 2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && b(i + 1) == 0x80) {
    const unsigned d = b(i + 2);
    // U+2000-200A, U+2028, U+2029, U+202F
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
  }
  if (c == 0xE2 && b(i + 1) == 0x81 && b(i + 2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(i + 1) == 0x80 && b(i + 2) == 0x80) return 3;  // U+3000
  return 0;
}

// Length of the White_Space character ending at s[end - 1], or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    if (white_space_at(s, end - len) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    const std::size_t n = white_space_at(s, start);
    if (!n) break;
    start += n;
  }
  std::size_t end = s.size();
  while (end > start) {
    const std::size_t n = white_space_before(s, end);
    if (!n) break;
    end -= n;
  }
  return s.substr(start, end - start);
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    const std::size_t n = white_space_at(s, i);
    if (n) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
      i += n;
    } else {
      if (start == std::string_view::npos) start = i;
      ++i;
    }
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

}  // namespace core
