// Code-point sets as PCRE2 text. Internal to the matcher; the tests use it
// to check the emitted forms against the sets they stand for.
#pragma once

#include <string>

#include "pattern/hir.h"

namespace matcher::detail {

using pattern::CharClass;

// Set algebra on Unicode scalar values (U+0000..U+10FFFF without the
// surrogates). Inputs may hold surrogates; results never do.
CharClass scalar_set(const CharClass& cls);
// Already in the form scalar_set gives.
bool is_scalar_set(const CharClass& cls);
CharClass complement(const CharClass& cls);
CharClass subtract(const CharClass& a, const CharClass& b);
bool contains(const CharClass& cls, char32_t c);
// The same ranges (a byte comparison: sets are compared often and some are big).
bool same_ranges(const CharClass& a, const CharClass& b);
bool is_subset(const CharClass& a, const CharClass& b);
bool is_disjoint(const CharClass& a, const CharClass& b);

// One code point as a PCRE2 atom: ASCII letters and digits as they are,
// everything else as \x{H}, so no character is ever read as syntax.
void append_char(std::string& out, char32_t c);

// A PCRE2 atom that matches exactly one character of `cls` (a scalar set):
// "(?!)" when empty, "(?s:.)" when full, else a bracket class. Sets that
// contain or exclude all of `\w` or `\d` are written with PCRE2 properties
// plus the characters PCRE2's older Unicode data lacks; everything else is
// written as explicit ranges, so no other PCRE2 notion of a class is used.
std::string class_atom(const CharClass& cls);

// True when the property forms above are exact for the linked PCRE2 (its
// Unicode data is the version the correction tables were made against).
bool property_forms_enabled();

}  // namespace matcher::detail
