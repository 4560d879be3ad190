// The verifying matcher: a pattern in ripgrep's syntax, parsed by our own
// parser and translated into a PCRE2 pattern, matched with ripgrep's rules.
//
// Line mode (no --multiline) answers for each line of a text whether the
// pattern matches inside it and how many non-overlapping matches it has;
// span mode (--multiline) gives the non-overlapping matches over the whole
// text, `.` and classes matching line feeds. Iteration follows ripgrep: an
// empty match that ends where the previous match ended is skipped, and after
// an empty match the search resumes one byte further on.
//
// PCRE2 backtracks, so every match runs under match and memory limits; a
// search that hits one fails with `MatchFailure::LimitExceeded` and returns
// nothing of what it found (the caller declines with `kMatchLimitReason`).
// PCRE2's limits hold per start position, so lines that each stay under them
// could still add up to minutes: `MatchWork` charges the expensive attempts,
// and the caller holds one budget for all of its texts.
//
// Texts are UTF-8 (read_text only passes valid text). Other bytes are safe:
// an invalid sequence matches nothing and counts as a non-word character,
// as in ripgrep, but empty matches inside one are not reproduced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/reason.h"

namespace pattern {
struct Hir;
}

namespace matcher {

struct MatchOptions {
  bool case_insensitive = false;  // search -i
  bool multiline = false;         // search --multiline: span mode, `.` matches a line feed
};

// A line with at least one match: its 0-based index and match count (>= 1).
struct LineMatch {
  std::size_t line;
  std::size_t count;
  bool operator==(const LineMatch&) const = default;
};

// A match as byte offsets into the text, end exclusive.
struct Span {
  std::size_t start;
  std::size_t end;
  bool operator==(const Span&) const = default;
};

enum class MatchFailure { LimitExceeded };

// The backtracking work charged to one text (one candidate), in PCRE2's
// match-limit units (JIT's where JIT runs, the interpreter's otherwise). An
// attempt (the match from one start position) that stays within the cheap
// limit costs nothing; one that needs more is charged the first limit of a
// fixed ladder (four times the last) within which it completes. So the
// charge depends only on the text and the pattern (on one build of PCRE2),
// never on time or on other texts. Past `allowance` the match fails with
// `LimitExceeded`, as it does for an attempt beyond the ladder's top.
struct MatchWork {
  std::uint64_t allowance = UINT64_MAX;
  std::uint64_t charged = 0;
};

inline constexpr std::string_view kMatchLimitReason = "regex match limit exceeded; use ripgrep";
// See Matcher::counts_match_ripgrep.
inline constexpr std::string_view kStartAnchorCountReason =
    "match counts of a \\A pattern depend on ripgrep's read buffer; use ripgrep";

class Matcher {
 public:
  // The compiled verifying expression, or a fallback reason:
  // "regex parse failed: {}" or "regex compile failed: {}".
  static core::OrReason<Matcher> compile(std::string_view pattern,
                                                     const MatchOptions& opts);

  // The same from a parsed tree. The parser's flags are already resolved in
  // the tree (case folding, `.`); `opts.multiline` picks the mode, and
  // `opts.case_insensitive` is not consulted. Errors: "regex compile failed: {}".
  static core::OrReason<Matcher> from_hir(const pattern::Hir& hir,
                                                      const MatchOptions& opts);

  Matcher(Matcher&&) noexcept;
  Matcher& operator=(Matcher&&) noexcept;
  ~Matcher();

  // Line mode: the matching lines of `text` in ascending order with their
  // match counts. Lines end at LF; a line is matched with every byte before
  // its LF (a CR there is part of the line), and a final LF starts no line.
  // Only for a matcher compiled without `multiline`.
  std::expected<std::vector<LineMatch>, MatchFailure> match_lines(std::string_view text,
                                                                  MatchWork* work = nullptr) const;

  // The non-overlapping matches over the whole of `text`, in order. This is
  // span mode's answer; a line-mode matcher never matches a line feed, so its
  // spans stay inside lines. An empty match at the end of a text that ends
  // with LF (or is empty) is on no line and is left out.
  std::expected<std::vector<Span>, MatchFailure> match_spans(std::string_view text,
                                                             MatchWork* work = nullptr) const;

  // Whether ripgrep's own match counts are the per-line counts above. They
  // are not for a line-mode pattern with `\A` (or `(?-m)^`): ripgrep decides
  // which lines match line by line, as we do, but counts matches
  // (--count-matches, --json) by searching again from each matching line's
  // start inside its read buffer, where `\A` holds only at the buffer's
  // start. A caller that reports match counts must then decline with
  // kStartAnchorCountReason; the matching lines themselves are exact.
  bool counts_match_ripgrep() const;

  // Fixed texts that every match contains (those found cheaply).
  const std::vector<std::string>& required_texts() const;

  // False when `bytes` lack one of required_texts(): then no match is there
  // however the bytes are read (a match holds each of those texts byte for
  // byte), which also holds for bytes that are not UTF-8.
  bool may_match(std::string_view bytes) const;

  // Line mode: look only at lines that hold required_texts()[i], each line
  // searched alone. The answer is the same with any of them; the caller,
  // who knows which is rarest in its files, picks the one that skips most.
  void filter_lines_by(std::size_t i);

  // The PCRE2 pattern the tree was translated to (diagnostics and tests).
  const std::string& engine_pattern() const;
  // Bytes of PCRE2's compiled form of it.
  std::size_t compiled_size() const;

 private:
  struct Impl;
  explicit Matcher(std::unique_ptr<Impl> impl);
  // Mutable scratch (PCRE2 match data) lives in Impl: a Matcher is used by
  // one thread at a time.
  std::unique_ptr<Impl> impl_;
};

}  // namespace matcher
