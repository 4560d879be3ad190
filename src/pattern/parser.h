// The pattern parser: ripgrep's default regex syntax (the Rust regex syntax of
// regex-syntax 0.8, Unicode 15.0) turned into the tree of hir.h.
//
// Everything is resolved here, so that planning and verification read one
// meaning: escapes become literals, `\w`, `\p{...}`, `[...]` and `.` become
// code-point sets from our own Unicode tables, `(?i)` folds literals and
// classes with simple case folding, `(?-u)` switches to byte semantics, and
// `(?x)` whitespace and comments disappear. The parser accepts exactly what
// ripgrep accepts (it never rejects invalid-UTF-8-matching byte patterns, as
// ripgrep does not) and rejects the rest with regex-syntax's messages.
//
// Input is never trusted: nesting deeper than 250 is rejected before it can
// recurse, and the work is linear in the pattern length.
#pragma once

#include <string>
#include <string_view>

#include "core/reason.h"
#include "pattern/hir.h"

namespace pattern {

// The flags in force at the start of the pattern.
struct ParseOptions {
  bool case_insensitive = false;      // i   (search -i)
  bool multi_line = false;            // m   (the matcher always sets it, as ripgrep does)
  bool dot_matches_new_line = false;  // s   (search --multiline)
};

// Nesting deeper than this (groups, repetitions, alternations,
// concatenations, bracket classes and their operators) is an error.
inline constexpr unsigned kNestLimit = 250;

// What the parse met that the tree does not show.
struct ParseNotes {
  // `\p{name!=value}`: the syntax negates it, but the regex releases behind
  // several ripgrep versions read `!=` as `=`, so ripgreps disagree on it.
  bool not_equal_class = false;
};

// The tree, or the parser's error text (it becomes "regex parse failed: {}").
// `notes`, when given, is filled in as the pattern is read.
core::OrReason<HirPtr> parse(std::string_view pattern, const ParseOptions& opts = {}, ParseNotes* notes = nullptr);

}  // namespace pattern
