// Planning: the translation of the tree into a QueryPlan and the algebra of
// plans.
//
// Every rule errs towards admitting more files: a part of a concatenation
// that has no plan is skipped (the rest is still required), while a branch of
// an alternation without a plan defeats the alternation (that branch can
// match without any trigram).
//
// Bounds. The conjunction of two plans distributes over their alternatives,
// so a concatenation of alternations multiplies their clause counts. A
// conjunction whose result would have more than kMaxClauses clauses, or more
// than kMaxTrigrams trigrams in all, is not built: the result is one operand
// alone, which every match still satisfies. The operand kept is the one whose
// shortest clause is longest, since a disjunction admits every file that its
// weakest clause admits; on a tie the one with fewer clauses (fewer posting
// lookups), then the left one. An alternation whose clauses exceed the same
// bounds cannot drop a branch without losing matches, so it has no plan.
// Every plan therefore stays within the bounds, and building one costs at
// most a constant times the bounds per part of the pattern.
//
// A concatenation first joins the trigrams of all its `And` parts into one
// set (a single sort instead of one merge per part) and then multiplies out
// its `Or` parts in order. The result has exactly the clauses, in exactly the
// order, of combining the parts one by one from the left: a conjunction with
// an `And` only adds its trigrams to every clause.
#include "pattern/plan.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

#include "core/utf8.h"
#include "pattern/parser.h"

namespace pattern {

namespace {

using trigram::Trigram;
using PlanResult = core::OrReason<QueryPlan>;

constexpr std::string_view kNoLiteral = "pattern has no 3-character literal to index";
constexpr std::string_view kZeroWidth = "zero-width pattern cannot be indexed";
constexpr std::string_view kClass = "character class cannot be reduced to required trigrams";
constexpr std::string_view kOptional = "optional pattern has no required trigram";
constexpr std::string_view kAlternationTooLarge = "alternation is too large to index";

// Trigrams over all clauses of a plan (4 bytes each).
constexpr std::size_t kMaxTrigrams = std::size_t{1} << 16;

PlanResult reason(std::string_view text) { return std::unexpected(std::string(text)); }

struct Size {
  std::size_t clauses = 0;
  std::size_t trigrams = 0;
  std::size_t shortest = 0;  // trigrams of the shortest clause
};

Size size_of(const QueryPlan& p) {
  if (p.kind == QueryPlan::Kind::And) return {1, p.trigrams.size(), p.trigrams.size()};
  Size s{0, 0, SIZE_MAX};
  for (const QueryPlan& sub : p.subs) {
    const Size t = size_of(sub);
    s.clauses += t.clauses;
    s.trigrams += t.trigrams;
    s.shortest = std::min(s.shortest, t.shortest);
  }
  return s;
}

bool within_bounds(std::size_t clauses, std::size_t trigrams) {
  return clauses <= kMaxClauses && trigrams <= kMaxTrigrams;
}

// REQUIRES: `sorted` is non-empty, ascending and free of duplicates.
QueryPlan make_and(std::vector<Trigram> sorted) {
  assert(!sorted.empty() && std::adjacent_find(sorted.begin(), sorted.end(), std::greater_equal<>()) == sorted.end());
  return QueryPlan{QueryPlan::Kind::And, std::move(sorted), {}};
}

// REQUIRES: at least two alternatives (one is that plan itself).
QueryPlan make_or(std::vector<QueryPlan> subs) {
  assert(subs.size() >= 2);
  return QueryPlan{QueryPlan::Kind::Or, {}, std::move(subs)};
}

// The conjunction with L's alternatives outermost, then R's, as and_plans
// distributes them.
QueryPlan distribute(const QueryPlan& l, const QueryPlan& r) {
  if (l.kind == QueryPlan::Kind::Or || r.kind == QueryPlan::Kind::Or) {
    const bool left = l.kind == QueryPlan::Kind::Or;
    std::vector<QueryPlan> subs;
    subs.reserve(left ? l.subs.size() : r.subs.size());
    for (const QueryPlan& s : left ? l.subs : r.subs) subs.push_back(left ? distribute(s, r) : distribute(l, s));
    return make_or(std::move(subs));
  }
  std::vector<Trigram> both;
  both.reserve(l.trigrams.size() + r.trigrams.size());
  std::set_union(l.trigrams.begin(), l.trigrams.end(), r.trigrams.begin(), r.trigrams.end(),
                 std::back_inserter(both));
  return make_and(std::move(both));
}

// and_plans with the sizes of the operands known, returning the size of the
// result too.
std::pair<QueryPlan, Size> conjunction(QueryPlan left, const Size& l, QueryPlan right, const Size& r) {
  // Each clause of the product joins one clause of each side.
  if (within_bounds(l.clauses * r.clauses, l.clauses * r.trigrams + r.clauses * l.trigrams)) {
    QueryPlan both = distribute(left, right);
    const Size s = size_of(both);
    return {std::move(both), s};
  }
  const bool keep_left = l.shortest != r.shortest ? l.shortest > r.shortest : l.clauses <= r.clauses;
  if (keep_left) return {std::move(left), l};
  return {std::move(right), r};
}

// The trigrams the index holds for any text containing `text`: the index's
// own fold (trigram::fold), then the windows of three word bytes inside runs
// of them, as extraction takes them. trigram::fold_extract gives the same
// (a test checks it), but sets up a 256 KiB table first, which would cost
// every search a millisecond before planning starts.
std::vector<Trigram> literal_trigrams(std::string_view text) {
  const std::string folded = trigram::fold(text);
  std::vector<Trigram> out;
  std::size_t run = 0;
  for (std::size_t i = 0; i < folded.size(); ++i) {
    const auto b = static_cast<unsigned char>(folded[i]);
    if (!trigram::is_word_byte(b)) {
      run = 0;
      continue;
    }
    if (++run >= 3) {
      out.push_back(static_cast<Trigram>(static_cast<unsigned char>(folded[i - 2])) << 16 |
                    static_cast<Trigram>(static_cast<unsigned char>(folded[i - 1])) << 8 | b);
    }
  }
  return out;
}

PlanResult plan_literal(std::string_view bytes) {
  if (core::utf8_valid(bytes)) return QueryPlan::and_trigrams(literal_trigrams(bytes));
  return QueryPlan::and_trigrams(literal_trigrams(core::lossy_utf8(bytes)));
}

PlanResult plan_concat(const Hir& node) {
  // Adjacent literal parts form one literal: trigrams may span them, but
  // never a part that is not a literal.
  std::vector<std::variant<std::string, const Hir*>> parts;
  std::string pending;
  for (const HirPtr& sub : node.subs) {
    if (sub->kind == Hir::Kind::Literal) {
      pending += sub->literal;
      continue;
    }
    if (!pending.empty()) parts.emplace_back(std::exchange(pending, {}));
    parts.emplace_back(sub.get());
  }
  if (!pending.empty()) parts.emplace_back(std::move(pending));

  std::vector<Trigram> common;
  bool have_and = false;
  std::optional<QueryPlan> alternatives;
  Size alternatives_size;
  for (const auto& part : parts) {
    PlanResult p = std::holds_alternative<std::string>(part) ? plan_literal(std::get<std::string>(part))
                                                              : from_hir(*std::get<const Hir*>(part));
    if (!p) continue;
    if (p->kind == QueryPlan::Kind::And) {
      common.insert(common.end(), p->trigrams.begin(), p->trigrams.end());
      have_and = true;
      continue;
    }
    const Size size = size_of(*p);
    if (!alternatives) {
      alternatives = std::move(*p);
      alternatives_size = size;
      continue;
    }
    auto both = conjunction(std::move(*alternatives), alternatives_size, std::move(*p), size);
    alternatives = std::move(both.first);
    alternatives_size = both.second;
  }
  if (!have_and && !alternatives) return reason(kNoLiteral);
  if (!have_and) return std::move(*alternatives);
  PlanResult required = QueryPlan::and_trigrams(std::move(common));
  if (!required || !alternatives) return required;
  const Size size = size_of(*required);
  return conjunction(std::move(*required), size, std::move(*alternatives), alternatives_size).first;
}

PlanResult plan_alternation(const Hir& node) {
  if (node.subs.empty()) return reason("empty alternation");
  std::vector<QueryPlan> plans;
  plans.reserve(node.subs.size());
  Size total;
  for (const HirPtr& sub : node.subs) {
    PlanResult p = from_hir(*sub);
    if (!p) return p;
    const Size s = size_of(*p);
    total.clauses += s.clauses;
    total.trigrams += s.trigrams;
    if (!within_bounds(total.clauses, total.trigrams)) return reason(kAlternationTooLarge);
    plans.push_back(std::move(*p));
  }
  if (plans.size() == 1) return std::move(plans[0]);
  return make_or(std::move(plans));
}

}  // namespace

core::OrReason<QueryPlan> QueryPlan::and_trigrams(std::vector<Trigram> t) {
  std::sort(t.begin(), t.end());
  t.erase(std::unique(t.begin(), t.end()), t.end());
  if (t.empty()) return reason(kNoLiteral);
  return make_and(std::move(t));
}

std::vector<std::vector<Trigram>> QueryPlan::clauses() const {
  std::vector<std::vector<Trigram>> out;
  auto walk = [&](const QueryPlan& p, auto& self) -> void {
    if (p.kind == Kind::And) {
      out.push_back(p.trigrams);
      return;
    }
    for (const QueryPlan& s : p.subs) self(s, self);
  };
  walk(*this, walk);
  return out;
}

core::OrReason<QueryPlan> and_plans(QueryPlan left, QueryPlan right) {
  const Size l = size_of(left);
  const Size r = size_of(right);
  return conjunction(std::move(left), l, std::move(right), r).first;
}

core::OrReason<QueryPlan> from_hir(const Hir& node) {
  switch (node.kind) {
    case Hir::Kind::Empty:
    case Hir::Kind::Look:
      return reason(kZeroWidth);
    case Hir::Kind::Literal:
      return plan_literal(node.literal);
    case Hir::Kind::Class:
      return reason(kClass);
    case Hir::Kind::Repetition:
      if (node.min == 0) return reason(kOptional);
      return from_hir(*node.subs[0]);
    case Hir::Kind::Capture:
      return from_hir(*node.subs[0]);
    case Hir::Kind::Concat:
      return plan_concat(node);
    case Hir::Kind::Alternation:
      return plan_alternation(node);
  }
  return reason(kZeroWidth);
}

core::OrReason<QueryPlan> plan_pattern(std::string_view pattern) {
  if (pattern.empty()) return reason("empty pattern");
  ParseNotes notes;
  auto tree = parse(pattern, {}, &notes);
  if (!tree) return std::unexpected("regex parse failed: " + tree.error());
  if (notes.not_equal_class) return reason(kNotEqualClassReason);
  return from_hir(**tree);
}

}  // namespace pattern
