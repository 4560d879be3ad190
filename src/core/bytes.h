// Byte-level scans over large texts (line feeds, fixed strings) shared by the
// matcher and the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/platform.h"

namespace core {

// How many of the 8 bytes at `p` equal `b`. (No popcount instruction is
// assumed: the baseline x86-64 has none, and the library call is slow.)
inline std::size_t count_in_word(const char* p, unsigned char b) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  const std::uint64_t x = w ^ (kOnes * b);                // zero bytes where b was
  const std::uint64_t hits = ~(((x & ~kHigh) + ~kHigh) | x) & kHigh;
  return static_cast<std::size_t>(((hits >> 7) * kOnes) >> 56);
}

// How many bytes of [p, p + n) equal `b`.
std::size_t count_byte(const char* p, std::size_t n, unsigned char b);

// The last byte equal to `b` in [p, p + n), or null.
const char* find_last_byte(const char* p, std::size_t n, unsigned char b);

// The last occurrence of `needle` in `text` (npos when none; 0 for an empty needle).
std::size_t find_last(std::string_view text, std::string_view needle);

// The first occurrence of `needle` in `text` at or after `pos` (npos when none).
std::size_t find(std::string_view text, std::string_view needle, std::size_t pos = 0);

// Whether `needle` occurs in `text`.
bool contains(std::string_view text, std::string_view needle);

namespace detail {
// The kernels in the version `isa` (one of available_isas()).
std::size_t count_byte_with(Isa isa, const char* p, std::size_t n, unsigned char b);
std::size_t find_with(Isa isa, std::string_view text, std::string_view needle, std::size_t pos);
// find_last_byte without the C library's memrchr.
const char* find_last_byte_portable(const char* p, std::size_t n, unsigned char b);
}  // namespace detail

}  // namespace core
