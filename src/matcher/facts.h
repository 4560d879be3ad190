// Facts about a syntax tree that the translation and the matcher rely on.
// Internal to the matcher.
#pragma once

#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "pattern/hir.h"

namespace matcher::detail {

// Can only match the empty string.
bool zero_width(const pattern::Hir& h);

// Can match empty at a position inside a multi-byte character, where ripgrep
// sees invalid UTF-8 on both sides.
bool empty_inside_char(const pattern::Hir& h);

// Holds a haystack-start assertion (`\A`, `(?-m)^`).
bool has_text_start(const pattern::Hir& h);

// A string every match contains, as long as one is found cheaply; empty when
// there is none (then some match may be empty).
std::string required_text(const pattern::Hir& h);

// Every fixed text found cheaply that every match of `h` contains (the
// candidates required_text picks the longest from).
void required_texts(const pattern::Hir& h, std::vector<std::string>& out);

// Every match starts with fixed text.
bool starts_fixed(const pattern::Hir& h);

}  // namespace matcher::detail
