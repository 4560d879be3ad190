// Translating the syntax tree into a PCRE2 pattern that means what ripgrep
// means.
//
// Nothing of PCRE2's own vocabulary whose meaning differs from ours is
// emitted: no \w \s \d \b, no POSIX classes, no caseless mode beyond the
// case orbit of an ASCII letter, no other inline flags than (?s:.) for "any
// character" and (?i:x) for that orbit. Literal characters are written
// as \x{H} unless they are ASCII letters or digits; classes are code-point sets
// (matcher_class.cpp); captures become plain groups (only whole-match spans
// matter, and Rust group names are not valid PCRE2 names).
//
// Anchors. Span mode: \A and \z are PCRE2's, (?m)^ and (?m)$ are PCRE2's
// multi-line ^ and $ with ALT_CIRCUMFLEX (so ^ also matches after a final LF).
// Line mode searches the whole text but must give what matching each line on
// its own gives. No class or literal can match LF there, so no match spans a
// line, and every assertion is written to see an LF exactly as it would see
// the edge of a one-line haystack: \A and ^ become multi-line ^, \z and $
// multi-line $, and CRLF-mode anchors treat LF as an edge. Word boundaries
// already do, LF not being a word character.
//
// Word boundaries are look-arounds on our `\w`. Inside a concatenation the
// neighbouring item often settles one side (`\bfoo`: the next character is a
// word character), and the assertion shrinks to a single look-around; that is
// exact and lets PCRE2 keep its first-character optimisations.
//
// Repetition. A sub-pattern that can only match empty is repeated at most
// once (as regex-syntax does, and PCRE2 rejects `^*`); counts above PCRE2's
// 65535 are declined. A big class that occurs more than once is defined once
// in a (?(DEFINE)...) group and called, to stay clear of PCRE2's size cap.
#include "matcher/translate.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/utf8.h"
#include "pattern/unicode.h"
#include "matcher/class.h"
#include "matcher/facts.h"

namespace matcher::detail {

namespace {

using pattern::CharClass;
using pattern::Hir;
using pattern::Look;
using Kind = Hir::Kind;

constexpr std::uint32_t kMaxCount = 65535;
// Class texts at least this long are worth defining once when repeated.
constexpr std::size_t kDefineMinLength = 256;

constexpr std::string_view kLineFeedLiteral = "the literal '\"\\n\"' is not allowed in a regex";

// Atom: takes a quantifier as it is. Seq: needs a group before a quantifier.
// Alt: needs a group inside a concatenation as well.
enum class Prec { Atom, Seq, Alt };

struct Piece {
  std::string text;
  Prec prec;
};

using PieceResult = std::expected<Piece, std::string>;

bool is_unicode_word_look(Look k) {
  switch (k) {
    case Look::WordUnicode:
    case Look::WordUnicodeNegate:
    case Look::WordStartUnicode:
    case Look::WordEndUnicode:
    case Look::WordStartHalfUnicode:
    case Look::WordEndHalfUnicode:
      return true;
    default:
      return false;
  }
}

bool is_word_look(Look k) {
  switch (k) {
    case Look::Start:
    case Look::End:
    case Look::StartLF:
    case Look::EndLF:
    case Look::StartCRLF:
    case Look::EndCRLF:
      return false;
    default:
      return true;
  }
}

// The truth of a word assertion given whether the characters before and
// after the position are word characters.
bool word_look_value(Look k, bool before, bool after) {
  switch (k) {
    case Look::WordAscii:
    case Look::WordUnicode:
      return before != after;
    case Look::WordAsciiNegate:
    case Look::WordUnicodeNegate:
      return before == after;
    case Look::WordStartAscii:
    case Look::WordStartUnicode:
      return !before && after;
    case Look::WordEndAscii:
    case Look::WordEndUnicode:
      return before && !after;
    case Look::WordStartHalfAscii:
    case Look::WordStartHalfUnicode:
      return !before;
    case Look::WordEndHalfAscii:
    case Look::WordEndHalfUnicode:
      return !after;
    default:
      return false;
  }
}

const CharClass& ascii_word_class() {
  static const CharClass c{{{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}}};
  return c;
}

const CharClass& unicode_word_class() {
  static const CharClass c = scalar_set(pattern::perl_word_class());
  return c;
}

class Translator {
 public:
  explicit Translator(bool line_mode)
      : line_mode_(line_mode),
        unicode_word_(unicode_word_class()),
        ascii_word_(ascii_word_class()) {}

  std::expected<Translation, std::string> run(const Hir& hir) {
    // First pass: emit, counting the big class texts. Second pass only when
    // some of them repeat.
    auto first = emit(hir);
    if (!first) return std::unexpected(first.error());
    for (auto& [text, uses] : big_classes_) {
      if (uses >= 2) defines_.push_back(text);
    }
    Piece body = std::move(*first);
    if (!defines_.empty()) {
      defining_ = true;
      auto second = emit(hir);
      if (!second) return std::unexpected(second.error());
      body = std::move(*second);
    }
    Translation t;
    t.pattern = std::move(body.text);
    if (!defines_.empty()) {
      if (body.prec == Prec::Alt) t.pattern = "(?:" + t.pattern + ")";
      t.pattern += "(?(DEFINE)";
      for (const std::string& d : defines_) t.pattern += "(" + d + ")";
      t.pattern += ")";
    }
    t.empty_inside_char = empty_inside_char(hir);
    t.has_text_start = has_text_start(hir);
    required_texts(hir, t.required_texts);
    if (!starts_fixed(hir)) t.line_filter = required_text(hir);
    return t;
  }

 private:
  PieceResult emit(const Hir& h) {
    switch (h.kind) {
      case Kind::Empty:
        return Piece{"", Prec::Seq};
      case Kind::Literal:
        return emit_literal(h.literal);
      case Kind::Class: {
        CharClass storage;
        auto cls = usable_class(h.cls, storage);
        if (!cls) return std::unexpected(cls.error());
        std::string text = class_text(**cls);
        // "(?!)" is an assertion; keep quantifiers off it.
        Prec prec = text == "(?!)" ? Prec::Seq : Prec::Atom;
        return Piece{std::move(text), prec};
      }
      case Kind::Look:
        return Piece{look_text(h.look, std::nullopt, std::nullopt), Prec::Seq};
      case Kind::Repetition:
        return emit_repetition(h);
      case Kind::Capture:
        return emit(*h.subs[0]);
      case Kind::Concat:
        return emit_concat(h);
      case Kind::Alternation: {
        std::string out;
        for (std::size_t i = 0; i < h.subs.size(); ++i) {
          auto p = emit(*h.subs[i]);
          if (!p) return p;
          if (i > 0) out += '|';
          out += p->text;
        }
        return Piece{std::move(out), Prec::Alt};
      }
    }
    return std::unexpected(std::string("unknown syntax tree node"));
  }

  PieceResult emit_literal(std::string_view bytes) {
    auto chars = core::decode_utf8(bytes);
    if (!chars) {
      return std::unexpected(std::string("(?-u) literals that are not UTF-8 are not supported"));
    }
    std::string out;
    for (char32_t c : *chars) {
      if (line_mode_ && c == '\n') return std::unexpected(std::string(kLineFeedLiteral));
      append_char(out, c);
    }
    return Piece{std::move(out), chars->size() == 1 ? Prec::Atom : Prec::Seq};
  }

  // The class as a scalar set, line feed removed in line mode: `in` itself
  // when it is that already, else a copy in `storage`. A byte class is
  // usable only within ASCII: ripgrep would match single bytes of multi-byte
  // characters with it, which PCRE2's UTF mode cannot.
  std::expected<const CharClass*, std::string> usable_class(const CharClass& in,
                                                            CharClass& storage) const {
    if (in.bytes && !in.ranges.empty() && in.ranges.back().hi > 0x7F) {
      return std::unexpected(
          std::string("(?-u) classes that match non-ASCII bytes are not supported"));
    }
    if (same_ranges(in, unicode_word_)) return &in;  // `\w`, the usual case
    const bool has_lf = line_mode_ && contains(in, '\n');
    if (has_lf && in.ranges.size() == 1 && in.ranges[0].lo == '\n' && in.ranges[0].hi == '\n') {
      return std::unexpected(std::string(kLineFeedLiteral));
    }
    if (!has_lf && is_scalar_set(in) && !in.bytes) return &in;
    storage = scalar_set(in);
    storage.bytes = false;
    if (has_lf) storage = subtract(storage, CharClass{{{'\n', '\n'}}});
    return &storage;
  }

  // The atom for a (usable) class, or a call of its definition.
  std::string class_text(const CharClass& cls) {
    const std::string* text = nullptr;
    for (const auto& [c, t] : atom_cache_) {
      if (c.bytes == cls.bytes && same_ranges(c, cls)) text = &t;
    }
    if (text == nullptr) text = &atom_cache_.emplace_back(cls, class_atom(cls)).second;
    if (text->size() < kDefineMinLength) return *text;
    if (!defining_) {
      for (auto& [t, uses] : big_classes_) {
        if (t == *text) {
          ++uses;
          return *text;
        }
      }
      big_classes_.emplace_back(*text, 1);
      return *text;
    }
    for (std::size_t i = 0; i < defines_.size(); ++i) {
      if (defines_[i] == *text) return fmt::format("(?{})", i + 1);
    }
    return *text;
  }

  // A word assertion, shortened when a neighbour settles one side.
  std::string look_text(Look k, std::optional<bool> before, std::optional<bool> after) {
    switch (k) {
      case Look::Start:
        return line_mode_ ? "^" : "\\A";
      case Look::End:
        return line_mode_ ? "$" : "\\z";
      case Look::StartLF:
        return "^";
      case Look::EndLF:
        return "$";
      case Look::StartCRLF:
        return line_mode_ ? "(?<![^\\x{D}\\x{A}])" : "(?<![^\\x{D}\\x{A}])(?!(?<=\\x{D})\\x{A})";
      case Look::EndCRLF:
        return line_mode_ ? "(?![^\\x{D}\\x{A}])" : "(?![^\\x{D}\\x{A}])(?!(?<=\\x{D})\\x{A})";
      default:
        break;
    }
    auto constant = [](bool v) { return std::string(v ? "" : "(?!)"); };
    // One side known: the assertion is a test of the other side or constant.
    enum Side { kBehind, kNotBehind, kAhead, kNotAhead };
    std::optional<Side> single;
    if (before && after) return constant(word_look_value(k, *before, *after));
    if (before) {
      bool if_nonword = word_look_value(k, *before, false);
      bool if_word = word_look_value(k, *before, true);
      if (if_nonword == if_word) return constant(if_word);
      single = if_word ? kAhead : kNotAhead;
    } else if (after) {
      bool if_nonword = word_look_value(k, false, *after);
      bool if_word = word_look_value(k, true, *after);
      if (if_nonword == if_word) return constant(if_word);
      single = if_word ? kBehind : kNotBehind;
    }
    const std::string w = class_text(is_unicode_word_look(k) ? unicode_word_ : ascii_word_);
    auto test = [&](Side side) {
      static constexpr std::string_view kOpen[] = {"(?<=", "(?<!", "(?=", "(?!"};
      std::string out(kOpen[side]);
      out += w;
      out += ')';
      return out;
    };
    if (single) return test(*single);
    const std::string behind = test(kBehind);
    const std::string not_behind = test(kNotBehind);
    const std::string ahead = test(kAhead);
    const std::string not_ahead = test(kNotAhead);
    switch (k) {
      case Look::WordAscii:
      case Look::WordUnicode:
        return "(?:" + behind + not_ahead + "|" + not_behind + ahead + ")";
      case Look::WordAsciiNegate:
      case Look::WordUnicodeNegate:
        return "(?:" + behind + ahead + "|" + not_behind + not_ahead + ")";
      case Look::WordStartAscii:
      case Look::WordStartUnicode:
        return not_behind + ahead;
      case Look::WordEndAscii:
      case Look::WordEndUnicode:
        return behind + not_ahead;
      case Look::WordStartHalfAscii:
      case Look::WordStartHalfUnicode:
        return not_behind;
      default:
        return not_ahead;
    }
  }

  // The characters every match of `h` starts (`first`) or ends with, when
  // every match of it is non-empty.
  std::optional<CharClass> edge_set(const Hir& h, bool first) const {
    switch (h.kind) {
      case Kind::Literal: {
        auto chars = core::decode_utf8(h.literal);
        if (!chars || chars->empty()) return std::nullopt;
        CharClass c;
        char32_t cp = first ? chars->front() : chars->back();
        c.ranges = {{cp, cp}};
        return c;
      }
      case Kind::Class: {
        CharClass storage;
        auto cls = usable_class(h.cls, storage);
        if (!cls) return std::nullopt;
        return **cls;
      }
      case Kind::Repetition:
        if (h.min == 0) return std::nullopt;
        return edge_set(*h.subs[0], first);
      case Kind::Capture:
        return edge_set(*h.subs[0], first);
      case Kind::Concat: {
        const Hir* edge =
            neighbour(h, first ? -1 : static_cast<long>(h.subs.size()), first ? 1 : -1);
        if (edge == nullptr) return std::nullopt;
        return edge_set(*edge, first);
      }
      case Kind::Alternation: {
        std::vector<pattern::ClassRange> all;
        for (const auto& s : h.subs) {
          auto e = edge_set(*s, first);
          if (!e) return std::nullopt;
          all.insert(all.end(), e->ranges.begin(), e->ranges.end());
        }
        CharClass u;
        u.ranges = std::move(all);
        return scalar_set(u);
      }
      case Kind::Empty:
      case Kind::Look:
        return std::nullopt;
    }
    return std::nullopt;
  }

  // The nearest sub of concatenation `h` from index `from` (exclusive) in
  // direction `step` that consumes input: zero-width subs are stepped over.
  static const Hir* neighbour(const Hir& h, long from, int step) {
    for (long i = from + step; i >= 0 && i < static_cast<long>(h.subs.size()); i += step) {
      if (!zero_width(*h.subs[static_cast<std::size_t>(i)])) {
        return h.subs[static_cast<std::size_t>(i)].get();
      }
    }
    return nullptr;
  }

  // Whether the neighbour is certainly a word character (true), certainly not
  // (false), or either.
  std::optional<bool> word_side(const Hir* n, bool first, const CharClass& word) const {
    if (n == nullptr) return std::nullopt;
    auto set = edge_set(*n, first);
    if (!set) return std::nullopt;
    if (same_ranges(*set, word) || is_subset(*set, word)) return true;
    if (is_disjoint(*set, word)) return false;
    return std::nullopt;
  }

  PieceResult emit_concat(const Hir& h) {
    std::string out;
    for (std::size_t i = 0; i < h.subs.size(); ++i) {
      const Hir& s = *h.subs[i];
      if (s.kind == Kind::Look && is_word_look(s.look)) {
        const CharClass& word = is_unicode_word_look(s.look) ? unicode_word_ : ascii_word_;
        auto before = word_side(neighbour(h, static_cast<long>(i), -1), false, word);
        auto after = word_side(neighbour(h, static_cast<long>(i), 1), true, word);
        out += look_text(s.look, before, after);
        continue;
      }
      auto p = emit(s);
      if (!p) return p;
      if (p->prec == Prec::Alt) {
        out += "(?:" + p->text + ")";
      } else {
        out += p->text;
      }
    }
    return Piece{std::move(out), Prec::Seq};
  }

  PieceResult emit_repetition(const Hir& h) {
    const Hir& sub = *h.subs[0];
    if (h.max && *h.max == 0) return Piece{"", Prec::Seq};
    if (zero_width(sub)) {
      // Once is as good as many; zero or once is the same as never.
      if (h.min == 0) return Piece{"", Prec::Seq};
      return emit(sub);
    }
    std::uint32_t over = std::max(h.min, h.max.value_or(0));
    if (over > kMaxCount) {
      return std::unexpected(fmt::format(
          "repetition count {} is above {}, the largest PCRE2 supports", over, kMaxCount));
    }
    if (h.min == 1 && h.max && *h.max == 1) return emit(sub);
    auto p = emit(sub);
    if (!p) return p;
    std::string out = p->prec == Prec::Atom ? std::move(p->text) : "(?:" + p->text + ")";
    if (!h.max) {
      out += h.min == 0 ? "*" : h.min == 1 ? "+" : fmt::format("{{{},}}", h.min);
    } else if (h.min == 0 && *h.max == 1) {
      out += '?';
    } else if (h.min == *h.max) {
      out += fmt::format("{{{}}}", h.min);
    } else {
      out += fmt::format("{{{},{}}}", h.min, *h.max);
    }
    if (!h.greedy) out += '?';
    return Piece{std::move(out), Prec::Seq};
  }

  bool line_mode_;
  const CharClass& unicode_word_;
  const CharClass& ascii_word_;
  bool defining_ = false;
  std::vector<std::pair<CharClass, std::string>> atom_cache_;
  std::vector<std::pair<std::string, int>> big_classes_;
  std::vector<std::string> defines_;
};

}  // namespace

std::expected<Translation, std::string> translate(const pattern::Hir& hir, bool line_mode) {
  return Translator(line_mode).run(hir);
}

}  // namespace matcher::detail
