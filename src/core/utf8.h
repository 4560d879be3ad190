// UTF-8 checks shared by every module that turns bytes into text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// True when `bytes` is valid UTF-8 (SIMD validation, several GB/s).
bool utf8_valid(std::string_view bytes);

// The decoder's description of the first invalid sequence, e.g.
// "invalid utf-8 sequence of 1 bytes from index 3", or nothing when valid.
std::optional<std::string> utf8_error(std::string_view bytes);

// `bytes` with every invalid sequence replaced by U+FFFD (one replacement per
// maximal invalid subpart, as the Unicode standard recommends).
std::string lossy_utf8(std::string_view bytes);

// Appends the UTF-8 encoding of the scalar value `c`.
void append_utf8(std::string& out, char32_t c);

// Length of the valid UTF-8 sequence starting at bytes[i], or 0 if there is none.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i);

// `s` without Unicode white space (the White_Space property) at either end.
std::string_view trim_white_space(std::string_view s);

// Splits `s` at runs of Unicode white space; no empty pieces.
std::vector<std::string_view> split_white_space(std::string_view s);

}  // namespace core
