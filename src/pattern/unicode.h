// Unicode 15.0 classes and simple case folding, from the tables that
// dev/gen-unicode-tables generates out of the Unicode Character Database.
// The parser resolves every class through here, and the matcher uses the same
// sets, so both agree with ripgrep and never with another engine's notion of
// Unicode.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "pattern/hir.h"

namespace pattern {

// Unicode `\w`: Alphabetic, Mark, Decimal_Number, Connector_Punctuation and
// Join_Control. The class that word boundaries test on each side.
const CharClass& perl_word_class();
// Unicode `\d` (Decimal_Number) and `\s` (White_Space).
const CharClass& perl_digit_class();
const CharClass& perl_space_class();

// Membership tests on the tables above.
bool is_word_char(char32_t c);
bool is_white_space(char32_t c);
// Alphabetic, and Alphabetic or Numeric (Nd, Nl, No): the characters of
// capture group names.
bool is_alphabetic(char32_t c);
bool is_alphanumeric(char32_t c);

// The class of `\p{name}` (no value) or `\p{name=value}`, names matched as
// UAX44-LM3 says (case, spaces, '_' and '-' ignored, a leading "is" ignored).
// A lone name is a binary property, then a general category, then a script.
// Errors: "Unicode property not found", "Unicode property value not found".
std::expected<CharClass, std::string> unicode_property(std::string_view name,
                                                       std::optional<std::string_view> value);

// Adds to `cls` every character that simple case folding makes equivalent to
// one of its members (a byte class folds ASCII letters only).
void case_fold(CharClass& cls);

// True when `c` has other members in its simple case folding orbit.
bool has_case_variants(char32_t c);

}  // namespace pattern
