// The query planner: a regex becomes a boolean condition over trigrams that
// every file holding a match must satisfy (a necessary condition, never a
// sufficient one), or a reason text when no such condition exists.
//
// A plan is an `And` of trigrams or an `Or` of plans; `clauses()` flattens it
// into a disjunction of trigram sets, the form the candidate search evaluates.
// A product of alternations grows multiplicatively, so a conjunction whose
// result would exceed kMaxClauses clauses (or a fixed budget of trigrams)
// keeps one operand only: still a necessary condition, and the work and
// memory of planning stay bounded for any pattern.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/reason.h"
#include "pattern/hir.h"
#include "trigram/trigram.h"

namespace pattern {

struct QueryPlan {
  enum class Kind { And, Or };
  Kind kind;
  std::vector<trigram::Trigram> trigrams;  // And: sorted, distinct, non-empty
  std::vector<QueryPlan> subs;             // Or: at least two

  // The `And` of `t` (any order, duplicates allowed), or
  // "pattern has no 3-character literal to index" when `t` is empty.
  static core::OrReason<QueryPlan> and_trigrams(std::vector<trigram::Trigram> t);

  // The trigram sets of the `And` leaves, left to right, depth first.
  std::vector<std::vector<trigram::Trigram>> clauses() const;

  bool operator==(const QueryPlan&) const = default;
};

inline constexpr std::size_t kMaxClauses = 1024;

// The conjunction of two plans, distributed over their alternatives. When the
// product would be too large, one operand alone (see plan.cpp for which).
core::OrReason<QueryPlan> and_plans(QueryPlan left, QueryPlan right);

// The plan of one node of the tree.
core::OrReason<QueryPlan> from_hir(const Hir& node);

// See ParseNotes::not_equal_class: the ripgreps a host falls back to answer
// such a pattern differently, so no answer of ours can equal both.
inline constexpr std::string_view kNotEqualClassReason =
    "unicode class with != is ambiguous across ripgrep versions; use ripgrep";

// Parses `pattern` in the default configuration and plans it.
core::OrReason<QueryPlan> plan_pattern(std::string_view pattern);

}  // namespace pattern
