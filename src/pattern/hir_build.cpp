/*
 * Builds tree nodes bottom-up and simplifies each one as it is made, so a constructor may return a
 * simpler kind of node than its name says. Children are taken over by move. Because children were
 * already simplified by the same functions, looking one level down is enough to keep the whole
 * tree flat.
 */
#include "pattern/hir_build.h"

#include "core/utf8.h"

#include "pattern/charclass.h"

namespace pattern {

namespace {

HirPtr node(Hir::Kind kind) {
  auto h = std::make_unique<Hir>();
  h->kind = kind;
  return h;
}

// True when every match of `h` is empty (and it can match at all).
bool only_empty(const Hir& h) {
  switch (h.kind) {
    case Hir::Kind::Empty:
    case Hir::Kind::Look:
      return true;
    case Hir::Kind::Literal:
    case Hir::Kind::Class:
      return false;
    case Hir::Kind::Repetition:
      // An unbounded `max` holds no value and so never equals 0.
      return h.max == 0u || only_empty(*h.subs[0]);
    case Hir::Kind::Capture:
      return only_empty(*h.subs[0]);
    case Hir::Kind::Concat:
    case Hir::Kind::Alternation:
      for (const HirPtr& s : h.subs) {
        if (!only_empty(*s)) return false;
      }
      return true;
  }
  return false;
}

}  // namespace

HirPtr make_empty() { return node(Hir::Kind::Empty); }

HirPtr make_literal(std::string bytes) {
  if (bytes.empty()) return make_empty();
  auto h = node(Hir::Kind::Literal);
  h->literal = std::move(bytes);
  return h;
}

HirPtr make_class(CharClass cls) {
  // The literal holds the raw byte for a byte class and UTF-8 otherwise: FF becomes the byte FF in
  // the first case and C3 BF in the second. A class with no ranges stays a class, which matches
  // nothing.
  if (cls.ranges.size() == 1 && cls.ranges[0].lo == cls.ranges[0].hi) {
    std::string bytes;
    if (cls.bytes) {
      bytes.push_back(static_cast<char>(cls.ranges[0].lo));
    } else {
      core::append_utf8(bytes, cls.ranges[0].lo);
    }
    return make_literal(std::move(bytes));
  }
  auto h = node(Hir::Kind::Class);
  h->cls = std::move(cls);
  return h;
}

HirPtr make_look(Look look) {
  auto h = node(Hir::Kind::Look);
  h->look = look;
  return h;
}

HirPtr make_repetition(std::uint32_t min, std::optional<std::uint32_t> max, bool greedy, HirPtr sub) {
  if (only_empty(*sub)) {
    // Repeating an empty match more than once changes nothing; the engines
    // disagree on the more exotic forms (`^*`), so none reaches them.
    min = std::min<std::uint32_t>(min, 1);
    // `^*` becomes {0,1}, while `^+` and `^{3}` become {1,1} and so return the assertion itself
    // below. A `max` of 0 survives the clamp.
    max = std::min<std::uint32_t>(max.value_or(1), 1);
  }
  // `x{0}` drops its operand altogether, including any capture in it.
  if (max == 0u) return make_empty();
  if (min == 1 && max == 1u) return sub;
  auto h = node(Hir::Kind::Repetition);
  h->min = min;
  h->max = max;
  h->greedy = greedy;
  h->subs.push_back(std::move(sub));
  return h;
}

HirPtr make_capture(std::uint32_t index, std::optional<std::string> name, HirPtr sub) {
  auto h = node(Hir::Kind::Capture);
  h->capture_index = index;
  h->capture_name = std::move(name);
  h->subs.push_back(std::move(sub));
  return h;
}

HirPtr make_concat(std::vector<HirPtr> subs) {
  std::vector<HirPtr> out;
  out.reserve(subs.size());
  auto push = [&](HirPtr h) {
    // Dropping Empty first lets the literals on both sides of it meet: `a`, Empty, `b` ends as the
    // single literal `ab`.
    if (h->kind == Hir::Kind::Empty) return;
    if (h->kind == Hir::Kind::Literal && !out.empty() && out.back()->kind == Hir::Kind::Literal) {
      out.back()->literal += h->literal;
      return;
    }
    out.push_back(std::move(h));
  };
  for (HirPtr& s : subs) {
    if (s->kind == Hir::Kind::Concat) {
      for (HirPtr& inner : s->subs) push(std::move(inner));
    } else {
      push(std::move(s));
    }
  }
  if (out.empty()) return make_empty();
  if (out.size() == 1) return std::move(out[0]);
  auto h = node(Hir::Kind::Concat);
  h->subs = std::move(out);
  return h;
}

HirPtr make_alternation(std::vector<HirPtr> subs) {
  std::vector<HirPtr> out;
  out.reserve(subs.size());
  for (HirPtr& s : subs) {
    if (s->kind == Hir::Kind::Alternation) {
      // Branches keep their order, and Empty ones stay, unlike in a concatenation: `a|` must still
      // match the empty string.
      for (HirPtr& inner : s->subs) out.push_back(std::move(inner));
    } else {
      out.push_back(std::move(s));
    }
  }
  if (out.size() == 1) return std::move(out[0]);
  auto h = node(Hir::Kind::Alternation);
  h->subs = std::move(out);
  return h;
}

}  // namespace pattern
