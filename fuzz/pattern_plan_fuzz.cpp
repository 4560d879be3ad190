// The parser and planner on arbitrary pattern text: never crash, always
// finish quickly (libFuzzer's -timeout catches a slow input), and every plan
// keeps its invariants and stays within the clause cap whatever the pattern.
#include <algorithm>

#include "fuzz_input.h"
#include "pattern/parser.h"
#include "pattern/plan.h"

namespace {

void check_plan(const pattern::QueryPlan& plan) {
  using Kind = pattern::QueryPlan::Kind;
  if (plan.kind == Kind::And) {
    fuzz::check(!plan.trigrams.empty(), "And without trigrams");
    fuzz::check(std::adjacent_find(plan.trigrams.begin(), plan.trigrams.end(),
                                   [](auto a, auto b) { return a >= b; }) == plan.trigrams.end(),
                "And trigrams not ascending and distinct");
    fuzz::check(plan.subs.empty(), "And with sub-plans");
    return;
  }
  fuzz::check(plan.subs.size() >= 2, "Or with fewer than two sub-plans");
  for (const auto& sub : plan.subs) check_plan(sub);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t flags = in.byte();
  const std::string_view text = in.rest();

  auto plan = pattern::plan_pattern(text);
  if (plan) {
    check_plan(*plan);
    const auto clauses = plan->clauses();
    fuzz::check(!clauses.empty() && clauses.size() <= pattern::kMaxClauses, "clause count out of bounds");
  } else {
    fuzz::check(!plan.error().empty(), "empty reason");
  }

  // The flags the matcher parses with must neither crash the parser nor
  // change whether the text is a valid pattern.
  pattern::ParseOptions opts;
  opts.case_insensitive = flags & 1;
  opts.multi_line = flags & 2;
  opts.dot_matches_new_line = flags & 4;
  auto tree = pattern::parse(text, opts);
  auto plain = pattern::parse(text);
  fuzz::check(tree.has_value() == plain.has_value(), "flags changed whether the pattern parses");
  if (tree) {
    auto p = pattern::from_hir(**tree);
    if (p) fuzz::check(p->clauses().size() <= pattern::kMaxClauses, "clause count out of bounds (flags)");
  }
  return 0;
}
