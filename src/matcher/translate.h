// Translation of a parsed pattern into PCRE2 syntax. Internal to the matcher.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "pattern/hir.h"

namespace matcher::detail {

struct Translation {
  // For PCRE2_UTF | PCRE2_MULTILINE | PCRE2_ALT_CIRCUMFLEX, newline LF.
  std::string pattern;
  // ripgrep searches bytes and resumes one byte after an empty match, so a
  // pattern that can match empty with every assertion false (`a*`, ``) also
  // matches between the bytes of a multi-byte character, where PCRE2 in UTF
  // mode never looks. The matcher adds those matches itself.
  bool empty_inside_char = false;
  // The tree holds a haystack-start assertion (`\A`, `(?-m)^`).
  bool has_text_start = false;
  // Bytes that every match contains (so no match is empty), when matches do
  // not simply start with fixed text; otherwise empty. Line mode searches
  // only the lines that hold it.
  std::string line_filter;
  // Fixed texts every match contains (those found cheaply).
  std::vector<std::string> required_texts;
};

// `line_mode`: the text will be searched whole, but every line must be
// matched as if it were the whole haystack: line feeds are taken out of
// classes, a literal line feed is an error, and `\A`, `\z`, `^`, `$` match at
// each line's start and end. Errors are engine-level reasons (the caller adds
// "regex compile failed: ").
std::expected<Translation, std::string> translate(const pattern::Hir& hir, bool line_mode);

}  // namespace matcher::detail
