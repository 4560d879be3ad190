// The verifying matcher on arbitrary patterns and small texts.
//
// Whatever parses either compiles or is declined with "regex compile failed:
// ...", and matching never crashes or hangs (the match limits turn runaway
// backtracking into LimitExceeded; libFuzzer's -timeout catches the rest).
//
// It also checks the promise the index rests on: when the matcher finds a
// match in a text, that text's trigrams, extracted exactly as the index build
// extracts a file's, satisfy at least one clause of the pattern's plan. A
// violation is a file the index would never offer as a candidate although it
// holds a match: a missing line.
#include <algorithm>
#include <unordered_set>

#include "fuzz_input.h"
#include "pattern/parser.h"
#include "pattern/plan.h"
#include "matcher/matcher.h"
#include "trigram/trigram.h"

namespace {

bool plan_admits(const pattern::QueryPlan& plan, const std::unordered_set<trigram::Trigram>& have) {
  for (const auto& clause : plan.clauses()) {
    if (std::all_of(clause.begin(), clause.end(), [&](auto t) { return have.contains(t); })) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t flags = in.byte();
  const std::string_view pattern = in.piece();
  std::string_view text = in.rest();
  if (pattern.size() > 512) return 0;  // long patterns only cost time; the planner target has them
  if (text.size() > 512) text = text.substr(0, 512);

  matcher::MatchOptions opts;
  opts.case_insensitive = flags & 1;
  opts.multiline = flags & 2;
  auto matcher = matcher::Matcher::compile(pattern, opts);
  if (!matcher) {
    const std::string& why = matcher.error();
    const bool parse_failed = why.starts_with("regex parse failed: ");
    fuzz::check(parse_failed || why.starts_with("regex compile failed: "), "unexpected compile error text");
    pattern::ParseOptions popts;
    popts.case_insensitive = opts.case_insensitive;
    popts.multi_line = true;
    popts.dot_matches_new_line = opts.multiline;
    fuzz::check(parse_failed == !pattern::parse(pattern, popts).has_value(),
                "compile reported a parse failure for a pattern that parses (or the reverse)");
    return 0;
  }

  bool matched = false;
  if (opts.multiline) {
    auto spans = matcher->match_spans(text);
    if (spans) {
      for (const auto& s : *spans) fuzz::check(s.start <= s.end && s.end <= text.size(), "span out of bounds");
      matched = !spans->empty();
    }
  } else {
    auto lines = matcher->match_lines(text);
    if (lines) {
      const auto line_count = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
      for (std::size_t i = 0; i < lines->size(); ++i) {
        fuzz::check((*lines)[i].line < line_count && (*lines)[i].count >= 1, "line match out of bounds");
        fuzz::check(i == 0 || (*lines)[i - 1].line < (*lines)[i].line, "line matches not ascending");
      }
      matched = !lines->empty();
    }
    // The same matcher over the whole text: never crashes, spans stay inside it.
    if (auto spans = matcher->match_spans(text)) {
      for (const auto& s : *spans) fuzz::check(s.start <= s.end && s.end <= text.size(), "span out of bounds");
    }
  }

  if (matched) {
    auto plan = pattern::plan_pattern(pattern);
    if (plan) {
      trigram::Extractor extractor;
      std::unordered_set<trigram::Trigram> have;
      for (const std::uint32_t slot : extractor.fold_extract_slots(text)) have.insert(trigram::trigram_of(slot));
      fuzz::check(plan_admits(*plan, have), "the plan rejects a text the matcher matches");
    }
  }
  return 0;
}
