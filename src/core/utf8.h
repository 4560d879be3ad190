// UTF-8 checks shared by every module that turns bytes into text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform.h"

namespace core {

// True when `bytes` is valid UTF-8 (SIMD validation, several GB/s).
bool utf8_valid(std::string_view bytes);

// Whether `bytes` are valid UTF-8 and whether they hold a NUL byte, in one
// pass over text that is valid and free of NUL.
struct TextCheck {
  bool utf8;
  bool nul;
  bool operator==(const TextCheck&) const = default;
};
TextCheck check_text(std::string_view bytes);

// The decoder's description of the first invalid sequence, e.g.
// "invalid utf-8 sequence of 1 bytes from index 3", or nothing when valid.
std::optional<std::string> utf8_error(std::string_view bytes);

// `bytes` with every invalid sequence replaced by U+FFFD (one replacement per
// maximal invalid subpart, as the Unicode standard recommends).
std::string lossy_utf8(std::string_view bytes);

// Appends the UTF-8 encoding of the scalar value `c`: the program's one
// encoder.
void append_utf8(std::string& out, char32_t c);

// Length of the valid UTF-8 sequence starting at bytes[i], or 0 if there is none.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i);

// One character of a byte string, as the decoder reads it.
struct Utf8Char {
  char32_t value;      // the scalar value, U+FFFD for an invalid sequence
  std::size_t length;  // bytes taken, at least 1
  bool valid;
};

// The character starting at bytes[i]: the program's one decoder. Safe on any
// bytes: an invalid sequence reads as U+FFFD over its maximal invalid subpart
// (as lossy_utf8 replaces it), so a loop that advances by `length` ends.
// REQUIRES: i < bytes.size().
Utf8Char decode_utf8_at(std::string_view bytes, std::size_t i);

// The scalar values of `bytes`, or nothing when it is not valid UTF-8.
std::optional<std::u32string> decode_utf8(std::string_view bytes);

// `s` without Unicode white space (the White_Space property) at either end.
std::string_view trim_white_space(std::string_view s);

// Splits `s` at runs of Unicode white space; no empty pieces.
std::vector<std::string_view> split_white_space(std::string_view s);

namespace detail {
// utf8_valid and check_text in the version `isa` (one of available_isas()).
bool utf8_valid_with(Isa isa, std::string_view bytes);
TextCheck check_text_with(Isa isa, std::string_view bytes);
}  // namespace detail

}  // namespace core
