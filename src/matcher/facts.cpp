// Facts about a syntax tree, each a short recursion over it.
#include "matcher/facts.h"

#include "core/utf8.h"

#include <utility>

namespace matcher::detail {

using pattern::Hir;
using pattern::Look;
using Kind = Hir::Kind;

namespace {


// The bytes of a node that always matches exactly them, if it is one.
std::optional<std::string> fixed_text(const Hir& h) {
  if (h.kind == Kind::Literal) return h.literal;
  if (h.kind == Kind::Class && !h.cls.bytes && h.cls.ranges.size() == 1 &&
      h.cls.ranges[0].lo == h.cls.ranges[0].hi) {
    std::string s;
    core::append_utf8(s, h.cls.ranges[0].lo);
    return s;
  }
  return std::nullopt;
}

}  // namespace

// Can only match the empty string.
bool zero_width(const Hir& h) {
  switch (h.kind) {
    case Kind::Empty:
    case Kind::Look:
      return true;
    case Kind::Literal:
      return h.literal.empty();
    case Kind::Class:
      return false;
    case Kind::Repetition:
      return (h.max && *h.max == 0) || zero_width(*h.subs[0]);
    case Kind::Capture:
      return zero_width(*h.subs[0]);
    case Kind::Concat:
    case Kind::Alternation:
      for (const auto& s : h.subs) {
        if (!zero_width(*s)) return false;
      }
      return true;
  }
  return false;
}

// Can match empty at a position inside a multi-byte character, where ripgrep
// sees invalid UTF-8 on both sides: every Unicode assertion is false there
// (regex-automata refuses \B and the half boundaries on a split character);
// the ASCII ones see two non-word bytes.
bool empty_inside_char(const Hir& h) {
  switch (h.kind) {
    case Kind::Empty:
      return true;
    case Kind::Literal:
      return h.literal.empty();
    case Kind::Class:
      return false;
    case Kind::Look:
      return h.look == Look::WordAsciiNegate || h.look == Look::WordStartHalfAscii ||
             h.look == Look::WordEndHalfAscii;
    case Kind::Repetition:
      return h.min == 0 || empty_inside_char(*h.subs[0]);
    case Kind::Capture:
      return empty_inside_char(*h.subs[0]);
    case Kind::Concat:
      for (const auto& s : h.subs) {
        if (!empty_inside_char(*s)) return false;
      }
      return true;
    case Kind::Alternation:
      for (const auto& s : h.subs) {
        if (empty_inside_char(*s)) return true;
      }
      return false;
  }
  return false;
}

// Holds a haystack-start assertion.
bool has_text_start(const Hir& h) {
  if (h.kind == Kind::Look) return h.look == Look::Start;
  for (const auto& s : h.subs) {
    if (has_text_start(*s)) return true;
  }
  return false;
}

// The longest string found cheaply that every match of `h` contains: runs of
// adjacent fixed texts in a concatenation (assertions between them consume
// nothing), or what a sub-pattern that must match requires.
std::string required_text(const Hir& h) {
  if (auto fixed = fixed_text(h)) return *fixed;
  auto longer = [](std::string& best, std::string candidate) {
    if (candidate.size() > best.size()) best = std::move(candidate);
  };
  switch (h.kind) {
    case Kind::Repetition:
      return h.min >= 1 ? required_text(*h.subs[0]) : std::string();
    case Kind::Capture:
      return required_text(*h.subs[0]);
    case Kind::Concat: {
      std::string best;
      std::string run;
      for (const auto& s : h.subs) {
        if (auto fixed = fixed_text(*s)) {
          run += *fixed;
        } else if (!zero_width(*s)) {
          longer(best, std::move(run));
          run.clear();
          longer(best, required_text(*s));
        }
      }
      longer(best, std::move(run));
      return best;
    }
    default:
      return std::string();
  }
}

void required_texts(const Hir& h, std::vector<std::string>& out) {
  if (auto fixed = fixed_text(h)) {
    if (!fixed->empty()) out.push_back(std::move(*fixed));
    return;
  }
  switch (h.kind) {
    case Kind::Repetition:
      if (h.min >= 1) required_texts(*h.subs[0], out);
      return;
    case Kind::Capture:
      required_texts(*h.subs[0], out);
      return;
    case Kind::Concat: {
      std::string run;
      for (const auto& s : h.subs) {
        if (auto fixed = fixed_text(*s)) {
          run += *fixed;
        } else if (!zero_width(*s)) {
          if (!run.empty()) out.push_back(std::exchange(run, {}));
          required_texts(*s, out);
        }
      }
      if (!run.empty()) out.push_back(std::move(run));
      return;
    }
    default:
      return;
  }
}

// Every match starts with fixed text: PCRE2 then scans for it by itself
// and tries few start positions.
bool starts_fixed(const Hir& h) {
  if (fixed_text(h)) return true;
  switch (h.kind) {
    case Kind::Repetition:
      return h.min >= 1 && starts_fixed(*h.subs[0]);
    case Kind::Capture:
      return starts_fixed(*h.subs[0]);
    case Kind::Concat:
      for (const auto& s : h.subs) {
        if (!zero_width(*s)) return starts_fixed(*s);
      }
      return false;
    case Kind::Alternation:
      for (const auto& s : h.subs) {
        if (!starts_fixed(*s)) return false;
      }
      return true;
    default:
      return false;
  }
}

}  // namespace matcher::detail
