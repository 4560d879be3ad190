// Building syntax trees by hand, for tests that must not depend on the parser.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pattern/hir.h"

namespace matcher_test {

using pattern::CharClass;
using pattern::ClassRange;
using pattern::Hir;
using pattern::HirPtr;
using pattern::Look;

// Sets only the kind; the other fields keep Hir's defaults until a builder below fills in those
// its kind needs.
inline HirPtr node(Hir::Kind k) {
  auto h = std::make_unique<Hir>();
  h->kind = k;
  return h;
}

inline HirPtr empty() { return node(Hir::Kind::Empty); }

inline HirPtr lit(std::string s) {
  auto h = node(Hir::Kind::Literal);
  h->literal = std::move(s);
  return h;
}

inline HirPtr cls(CharClass c) {
  auto h = node(Hir::Kind::Class);
  h->cls = std::move(c);
  return h;
}

// Ranges are stored in the order written; nothing here sorts or merges them, so a test has to pass
// them in the form it wants to see.
inline HirPtr cls(std::initializer_list<ClassRange> ranges) {
  CharClass c;
  c.ranges = ranges;
  return cls(std::move(c));
}

inline HirPtr look(Look k) {
  auto h = node(Hir::Kind::Look);
  h->look = k;
  return h;
}

// A max of nullopt means no upper bound, as star and plus use it. Nothing checks that min <= max.
inline HirPtr rep(HirPtr sub, std::uint32_t min, std::optional<std::uint32_t> max,
                  bool greedy = true) {
  auto h = node(Hir::Kind::Repetition);
  h->min = min;
  h->max = max;
  h->greedy = greedy;
  h->subs.push_back(std::move(sub));
  return h;
}

inline HirPtr star(HirPtr sub) { return rep(std::move(sub), 0, std::nullopt); }
inline HirPtr plus(HirPtr sub) { return rep(std::move(sub), 1, std::nullopt); }

// The index is fixed at 1, so two cap() calls in one tree produce captures with the same index.
inline HirPtr cap(HirPtr sub) {
  auto h = node(Hir::Kind::Capture);
  h->capture_index = 1;
  h->subs.push_back(std::move(sub));
  return h;
}

// The comma fold pushes left to right, so subs keep argument order. Nothing is flattened: cat(a,
// cat(b, c)) has two children, the second a Concat.
template <class... T>
HirPtr many(Hir::Kind k, T... subs) {
  auto h = node(k);
  (h->subs.push_back(std::move(subs)), ...);
  return h;
}

template <class... T>
HirPtr cat(T... subs) {
  return many(Hir::Kind::Concat, std::move(subs)...);
}

template <class... T>
HirPtr alt(T... subs) {
  return many(Hir::Kind::Alternation, std::move(subs)...);
}

}  // namespace matcher_test
