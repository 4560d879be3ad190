// The top level of the parser: the scanner, groups and flags, alternation,
// concatenation and repetition. Escapes and classes are in parser_class.cpp.
#include "pattern/parser.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/utf8.h"
#include "pattern/charclass.h"
#include "pattern/hir_build.h"
#include "pattern/parser_impl.h"
#include "pattern/unicode.h"

namespace pattern {

namespace detail {

namespace {

constexpr std::string_view kRepetitionMissing = "repetition operator missing expression";
constexpr std::string_view kCountUnclosed = "unclosed counted repetition";
constexpr std::string_view kGroupUnclosed = "unclosed group";

// A name starts with a letter or underscore; digits, dots and square brackets are accepted from
// the second character on.
bool is_capture_char(char32_t c, bool first) {
  if (c == '_') return true;
  if (first) return is_alphabetic(c);
  return c == '.' || c == '[' || c == ']' || is_alphanumeric(c);
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) core::append_utf8(out, c);
  return out;
}

}  // namespace

// Returns whether a current character remains after the step, so false means the pattern has
// ended. At the end it does not move, which keeps pos_ from passing the size of the pattern.
bool Parser::bump() {
  if (eof()) return false;
  ++pos_;
  return !eof();
}

void Parser::bump_space(const Flags& f) {
  if (!f.ignore_whitespace) return;
  while (!eof()) {
    const char32_t c = cur();
    if (is_white_space(c)) {
      bump();
    } else if (c == '#') {
      bump();
      while (!eof()) {
        // The character is read before the step so that the line feed ending the comment is
        // consumed with it. A comment may also run to the end of the pattern.
        const char32_t d = cur();
        bump();
        if (d == '\n') break;
      }
    } else {
      break;
    }
  }
}

bool Parser::bump_and_bump_space(const Flags& f) {
  if (!bump()) return false;
  bump_space(f);
  return !eof();
}

std::optional<char32_t> Parser::peek() const {
  if (pos_ + 1 >= p_.size()) return std::nullopt;
  return p_[pos_ + 1];
}

// The next character after the current one, skipping verbose-mode
// whitespace. regex-syntax skips one '#' here but not the comment it starts;
// the same quirk is kept so that `[a-#x...]`-like classes parse identically.
std::optional<char32_t> Parser::peek_space(const Flags& f) const {
  if (!f.ignore_whitespace) return peek();
  if (eof()) return std::nullopt;
  bool in_comment = false;
  for (std::size_t i = pos_ + 1; i < p_.size(); ++i) {
    const char32_t c = p_[i];
    if (is_white_space(c)) continue;
    if (!in_comment && c == '#') {
      in_comment = true;
      continue;
    }
    return c;
  }
  // Only whitespace, and at most one '#', follows. The plain next character is returned then, so
  // the result is empty only when the current character is the last one.
  return peek();
}

// Moves only when the whole prefix is present, so callers can try several prefixes in turn from
// the same position. Whitespace inside the prefix is not skipped, even in verbose mode.
bool Parser::bump_if(std::u32string_view prefix) {
  if (std::u32string_view(p_).substr(pos_).starts_with(prefix)) {
    pos_ += prefix.size();
    return true;
  }
  return false;
}

// Positions inside the parser count characters, but messages report bytes, so `at` goes through
// offsets_. In `é)` the parenthesis is character 1 and is reported at offset 2. The table has one
// more entry for the end of the pattern, which is what the clamp falls back to.
Unexpected Parser::error(std::string_view message, std::size_t at) const {
  return Unexpected(fmt::format("{} at offset {}", message, offsets_[std::min(at, p_.size())]));
}

// Height grows from the leaves up and counts repetitions, concatenations and alternations as well
// as brackets. It therefore also bounds a pattern such as `a****`, which nests deeply without
// opening a single group. The separate depth count in parse_group grows on the way down.
Parsed<unsigned> Parser::checked_height(unsigned h, std::size_t at) const {
  if (h > kNestLimit) {
    return error(fmt::format("exceed the maximum number of nested parentheses/brackets ({})", kNestLimit), at);
  }
  return h;
}

Parsed<HirPtr> Parser::parse(const Flags& initial) {
  Flags flags = initial;
  auto body = parse_body(flags, 0);
  if (!body) return Unexpected(std::move(body.error()));
  // parse_body stops only at the end or at a `)`. Inside a group the caller consumes that
  // parenthesis; at the top level there is no group for it to close.
  if (!eof()) return error("unopened group");
  return std::move(body->hir);
}

// Reads a sequence of alternatives up to a `)` (left for the caller) or the
// end. `flags` belongs to the enclosing group: a `(?flags)` item changes it
// for the rest of the group, later alternatives included.
Parsed<Item> Parser::parse_body(Flags& flags, unsigned depth) {
  std::vector<Item> branches;
  std::vector<Item> items;
  const std::size_t start = pos_;
  for (;;) {
    // The flags are consulted anew before every item, because a `(?x)` just read may have switched
    // verbose mode on or off.
    bump_space(flags);
    if (eof() || cur() == ')') break;
    const std::size_t at = pos_;
    switch (cur()) {
      case '(': {
        auto item = parse_group(flags, depth);
        if (!item) return item;
        items.push_back(std::move(*item));
        break;
      }
      case '|': {
        // Everything since the previous `|` becomes one branch. With no items the branch is Empty,
        // so `|a` and `a|` each have a branch that matches the empty string.
        auto branch = finish_concat(items, at);
        if (!branch) return branch;
        branches.push_back(std::move(*branch));
        items.clear();
        bump();
        break;
      }
      case '[': {
        auto set = parse_bracket(flags, depth + 1);
        if (!set) return Unexpected(std::move(set.error()));
        items.push_back(Item{make_class(std::move(set->cls)), set->height});
        break;
      }
      case '?':
      case '*':
      case '+': {
        auto rep = parse_uncounted_repetition(items, flags);
        if (!rep) return rep;
        // The operator binds to the last item only and takes its place. Characters are still
        // separate items at this point, so `ab*` repeats just `b`; neighbouring literals are
        // merged only later, by make_concat.
        items.back() = std::move(*rep);
        break;
      }
      case '{': {
        auto rep = parse_counted_repetition(items, flags);
        if (!rep) return rep;
        items.back() = std::move(*rep);
        break;
      }
      // A `]` or `}` with nothing to close arrives here too and is an ordinary literal.
      default: {
        Primitive prim{.kind = Primitive::Kind::Literal, .start = at};
        const char32_t c = cur();
        if (c == '\\') {
          auto esc = parse_escape(flags);
          if (!esc) return Unexpected(std::move(esc.error()));
          prim = std::move(*esc);
        } else if (c == '.') {
          bump();
          items.push_back(Item{dot_hir(flags)});
          break;
        } else if (c == '^' || c == '$') {
          prim.kind = Primitive::Kind::Assertion;
          prim.assertion = c == '^' ? Assertion::StartLine : Assertion::EndLine;
          bump();
        } else {
          prim.lit = {c, false};
          bump();
        }
        auto item = primitive_item(prim, flags);
        if (!item) return item;
        items.push_back(std::move(*item));
        break;
      }
    }
  }
  auto last = finish_concat(items, pos_);
  // Without any `|` the single concatenation is the whole result, and no alternation level is
  // added to the height.
  if (!last || branches.empty()) return last;
  branches.push_back(std::move(*last));
  return joined(branches, start, make_alternation);
}

// The new level is one higher than its tallest item. The height follows the pattern as written,
// even where `make` then flattens or merges nodes, so it can exceed the real height of the tree
// but not fall short of it.
Parsed<Item> Parser::joined(std::vector<Item>& items, std::size_t at, HirPtr (*make)(std::vector<HirPtr>)) const {
  unsigned h = 0;
  std::vector<HirPtr> subs;
  subs.reserve(items.size());
  for (Item& it : items) {
    h = std::max(h, it.height);
    subs.push_back(std::move(it.hir));
  }
  auto height = checked_height(h + 1, at);
  if (!height) return Unexpected(std::move(height.error()));
  return Item{make(std::move(subs)), *height};
}

Parsed<Item> Parser::finish_concat(std::vector<Item>& items, std::size_t at) {
  if (items.empty()) return Item{make_empty()};
  // A lone item passes through without gaining a level. The new Item does not carry over
  // bare_flags, so `(?:(?i))*` is accepted although `(?i)*` is an error.
  if (items.size() == 1) return Item{std::move(items[0].hir), items[0].height};
  return joined(items, at, make_concat);
}

Parsed<Item> Parser::parse_group(Flags& flags, unsigned depth) {
  const std::size_t open = pos_;
  bump();
  bump_space(flags);
  // These must be tried before `?<` below, or `(?<=a)` would be read as the start of a named
  // group.
  if (bump_if(U"?=") || bump_if(U"?!") || bump_if(U"?<=") || bump_if(U"?<!")) {
    return error("look-around, including look-ahead and look-behind, is not supported", open);
  }
  // Checked before parse_body is entered again, so that the recursion itself is bounded; the
  // height is known only after the body has been read. The same condition makes checked_height
  // fail here, so error() is valid.
  if (depth + 1 > kNestLimit) {
    return Unexpected(checked_height(depth + 1, open).error());
  }
  std::optional<std::uint32_t> capture;
  std::optional<std::string> name;
  // The body works on a copy, so a flag changed inside the group ends with it: in `(a(?i)b)c` only
  // `b` ignores case.
  Flags inner = flags;
  if (bump_if(U"?P<") || bump_if(U"?<")) {
    // The number is taken before the body is parsed, so groups are numbered by their opening
    // parenthesis, named and unnamed in one sequence. In `((a)b)` the outer group gets the lower
    // number.
    capture = next_capture_++;
    auto n = parse_capture_name();
    if (!n) return Unexpected(std::move(n.error()));
    name = std::move(*n);
  } else if (bump_if(U"?")) {
    // parse_flags reads the current character at once, so the end of the pattern has to be ruled
    // out first.
    if (eof()) return error(kGroupUnclosed, open);
    bool any = false;
    auto set = parse_flags(flags, any);
    if (!set) return Unexpected(std::move(set.error()));
    const char32_t end = cur();
    bump();
    if (end == ')') {
      // `(?)` reads as a repetition operator with nothing to repeat.
      if (!any) return error(kRepetitionMissing, open);
      // `(?i)` has no body: it changes the flags of the enclosing group from here on. The Empty
      // item it leaves is marked so that a following repetition operator is refused.
      flags = *set;
      return Item{make_empty(), 0, true};
    }
    inner = *set;
  } else {
    capture = next_capture_++;
  }
  auto body = parse_body(inner, depth + 1);
  if (!body) return body;
  if (eof()) return error(kGroupUnclosed, open);
  bump();
  // Parentheses count as a level even when they do not capture and leave no node of their own.
  auto height = checked_height(body->height + 1, open);
  if (!height) return Unexpected(std::move(height.error()));
  if (!capture) return Item{std::move(body->hir), *height};
  return Item{make_capture(*capture, std::move(name), std::move(body->hir)), *height};
}

// Reads the flags of `(?flags)` or `(?flags:`, stopping at the ')' or ':'.
Parsed<Flags> Parser::parse_flags(Flags f, bool& any) {
  bool negate = false;
  bool last_was_negation = false;
  std::u32string seen;
  while (cur() != ':' && cur() != ')') {
    const char32_t c = cur();
    any = true;
    if (c == '-') {
      if (negate) return error("flag negation operator repeated");
      negate = true;
      last_was_negation = true;
    } else {
      last_was_negation = false;
      bool* flag = nullptr;
      switch (c) {
        case 'i': flag = &f.case_insensitive; break;
        case 'm': flag = &f.multi_line; break;
        case 's': flag = &f.dot_matches_new_line; break;
        case 'U': flag = &f.swap_greed; break;
        case 'u': flag = &f.unicode; break;
        case 'x': flag = &f.ignore_whitespace; break;
        case 'R': flag = &f.crlf; break;
        default: return error("unrecognized flag");
      }
      // `seen` covers both sides of the `-`, so `(?i-i)` is a duplicate as well.
      if (seen.find(c) != std::u32string::npos) return error("duplicate flag");
      seen.push_back(c);
      *flag = !negate;
    }
    if (!bump()) return error("expected flag but got end of regex");
  }
  // A trailing `-`, as in `(?i-)`, negates nothing. The current character is the `)` or `:`, so
  // the `-` is one position back.
  if (last_was_negation) return error("dangling flag negation operator", pos_ - 1);
  return f;
}

Parsed<std::string> Parser::parse_capture_name() {
  constexpr std::string_view kUnclosed = "unclosed capture group name";
  if (eof()) return error(kUnclosed);
  const std::size_t start = pos_;
  while (cur() != '>') {
    if (!is_capture_char(cur(), pos_ == start)) return error("invalid capture group character");
    // Running out of characters leaves the loop with pos_ at the end, which the eof check below
    // reports as an unclosed name.
    if (!bump()) break;
  }
  if (eof()) return error(kUnclosed, start);
  std::string name = to_utf8(std::u32string_view(p_).substr(start, pos_ - start));
  bump();
  if (name.empty()) return error("empty capture group name", start);
  // The set belongs to the parser, not to the group, so a name must be unique in the whole
  // pattern, even across alternatives.
  if (!capture_names_.insert(name).second) return error("duplicate capture group name", start);
  return name;
}

Parsed<Item> Parser::parse_uncounted_repetition(std::vector<Item>& items, const Flags& f) {
  const std::size_t at = pos_;
  const char32_t op = cur();
  // There is nothing to repeat at the start of a pattern, group or branch: `a|*` fails because the
  // items were cleared at the `|`.
  if (items.empty() || items.back().bare_flags) return error(kRepetitionMissing);
  bool greedy = true;
  if (bump() && cur() == '?') {
    greedy = false;
    bump();
  }
  const std::uint32_t min = op == '+' ? 1 : 0;
  const std::optional<std::uint32_t> max = op == '?' ? std::optional<std::uint32_t>(1) : std::nullopt;
  Item& last = items.back();
  auto height = checked_height(last.height + 1, at);
  if (!height) return Unexpected(std::move(height.error()));
  // Swapped greed inverts the meaning of the suffix: under `(?U)`, `a*` is lazy and `a*?` is
  // greedy.
  return Item{make_repetition(min, max, greedy != f.swap_greed, std::move(last.hir)), *height};
}

Parsed<Item> Parser::parse_counted_repetition(std::vector<Item>& items, const Flags& f) {
  const std::size_t at = pos_;
  if (items.empty() || items.back().bare_flags) return error(kRepetitionMissing);
  if (!bump_and_bump_space(f)) return error(kCountUnclosed, at);
  auto min = parse_decimal(f);
  if (!min) return Unexpected(std::move(min.error()));
  if (eof()) return error(kCountUnclosed, at);
  // `{2}` keeps this value and means exactly two, `{2,}` clears it and is unbounded, and `{2,5}`
  // replaces it with 5. The lower bound cannot be left out: `{,5}` fails in parse_decimal.
  std::optional<std::uint32_t> max = *min;
  if (cur() == ',') {
    if (!bump_and_bump_space(f)) return error(kCountUnclosed, at);
    if (cur() != '}') {
      auto n = parse_decimal(f);
      if (!n) return Unexpected(std::move(n.error()));
      max = *n;
    } else {
      max.reset();
    }
  }
  if (eof() || cur() != '}') return error(kCountUnclosed, at);
  // Unlike after `*`, verbose-mode space may separate `}` from a lazy `?`.
  bool greedy = true;
  if (bump_and_bump_space(f) && cur() == '?') {
    greedy = false;
    bump();
  }
  // The operand is still in `items` here; it is moved out only once the range and the height have
  // passed.
  if (max && *min > *max) return error("invalid repetition count range, the start must be <= the end", at);
  Item& last = items.back();
  auto height = checked_height(last.height + 1, at);
  if (!height) return Unexpected(std::move(height.error()));
  return Item{make_repetition(*min, max, greedy != f.swap_greed, std::move(last.hir)), *height};
}

// A count of a repetition. Whitespace around it is allowed even outside
// verbose mode.
Parsed<std::uint32_t> Parser::parse_decimal(const Flags& f) {
  while (!eof() && is_white_space(cur())) bump();
  const std::size_t start = pos_;
  std::uint64_t value = 0;
  bool any = false;
  while (!eof() && cur() >= '0' && cur() <= '9') {
    // The cap of 2^32 is sticky and keeps the 64-bit product from overflowing, however many digits
    // follow. 4294967295 is accepted, while 4294967296 and anything larger end at the cap and are
    // rejected below.
    value = std::min<std::uint64_t>(value * 10 + (cur() - '0'), std::uint64_t{1} << 32);
    any = true;
    // In verbose mode whitespace between digits is skipped too, so `{1 0}` counts ten there.
    bump_and_bump_space(f);
  }
  while (!eof() && is_white_space(cur())) bump_and_bump_space(f);
  if (!any) return error("repetition quantifier expects a valid decimal", start);
  if (value > 0xFFFFFFFFu) return error("decimal literal invalid", start);
  return static_cast<std::uint32_t>(value);
}

Parsed<Item> Parser::primitive_item(const Primitive& prim, const Flags& f) {
  switch (prim.kind) {
    case Primitive::Kind::Literal:
      return Item{literal_hir(prim.lit, f)};
    case Primitive::Kind::Assertion: {
      const bool u = f.unicode;
      Look look = Look::Start;
      switch (prim.assertion) {
        case Assertion::StartLine:
          // CRLF mode matters only together with multi-line mode; without the latter `^` and `$`
          // are plain text anchors. `\A` and `\z` ignore both flags.
          look = !f.multi_line ? Look::Start : f.crlf ? Look::StartCRLF : Look::StartLF;
          break;
        case Assertion::EndLine:
          look = !f.multi_line ? Look::End : f.crlf ? Look::EndCRLF : Look::EndLF;
          break;
        case Assertion::StartText: look = Look::Start; break;
        case Assertion::EndText: look = Look::End; break;
        case Assertion::WordBoundary: look = u ? Look::WordUnicode : Look::WordAscii; break;
        case Assertion::NotWordBoundary:
          look = u ? Look::WordUnicodeNegate : Look::WordAsciiNegate;
          break;
        case Assertion::WordStart: look = u ? Look::WordStartUnicode : Look::WordStartAscii; break;
        case Assertion::WordEnd: look = u ? Look::WordEndUnicode : Look::WordEndAscii; break;
        case Assertion::WordStartHalf:
          look = u ? Look::WordStartHalfUnicode : Look::WordStartHalfAscii;
          break;
        case Assertion::WordEndHalf:
          look = u ? Look::WordEndHalfUnicode : Look::WordEndHalfAscii;
          break;
      }
      return Item{make_look(look)};
    }
    case Primitive::Kind::Perl:
    case Primitive::Kind::Unicode: {
      auto cls = primitive_class(prim, f);
      if (!cls) return Unexpected(std::move(cls.error()));
      return Item{make_class(std::move(*cls))};
    }
  }
  return Item{make_empty()};
}

HirPtr Parser::literal_hir(const LiteralChar& lit, const Flags& f) const {
  std::string bytes;
  if (f.unicode) {
    // The one-member class is widened by case_fold. Characters without case variants skip this and
    // become plain literals, which make_concat can merge with their neighbours.
    if (f.case_insensitive && has_case_variants(lit.c)) {
      CharClass cls{{{lit.c, lit.c}}};
      case_fold(cls);
      return make_class(std::move(cls));
    }
  } else if (lit.hex_byte && lit.c > 0x7F) {
    // (?-u:\xFF) is the byte FF, not the character U+00FF.
    return make_literal(std::string(1, static_cast<char>(lit.c)));
  } else if (f.case_insensitive && lit.c <= 0x7F) {
    CharClass cls{{{lit.c, lit.c}}, true};
    case_fold(cls);
    return make_class(std::move(cls));
  }
  core::append_utf8(bytes, lit.c);
  return make_literal(std::move(bytes));
}

HirPtr Parser::dot_hir(const Flags& f) const {
  CharClass cls;
  cls.bytes = !f.unicode;
  const char32_t top = f.unicode ? 0x10FFFF : 0xFF;
  if (f.dot_matches_new_line) {
    cls.ranges = {{0, top}};
  } else if (f.crlf) {
    // The ranges are written in canonical form by hand, since make_class does not canonicalize.
    // With LF = 10 and CR = 13 they are 0..9, 11..12 and 14..top.
    cls.ranges = {{0, '\n' - 1}, {'\n' + 1, '\r' - 1}, {'\r' + 1, top}};
  } else {
    cls.ranges = {{0, '\n' - 1}, {'\n' + 1, top}};
  }
  return make_class(std::move(cls));
}

}  // namespace detail

core::OrReason<HirPtr> parse(std::string_view pattern, const ParseOptions& opts, ParseNotes* notes) {
  // The decoding loop below depends on this check: it steps by the decoded length and has no error
  // path of its own.
  if (auto err = core::utf8_error(pattern)) {
    return std::unexpected(fmt::format("pattern is not valid UTF-8: {}", *err));
  }
  std::u32string chars;
  std::vector<std::size_t> offsets;
  chars.reserve(pattern.size());
  offsets.reserve(pattern.size() + 1);
  for (std::size_t i = 0; i < pattern.size();) {
    const core::Utf8Char ch = core::decode_utf8_at(pattern, i);
    chars.push_back(ch.value);
    offsets.push_back(i);
    i += ch.length;
  }
  // One offset beyond the last character, so that an error at the end of the pattern has a byte
  // position: `é|a` gives 0, 2, 3 and 4.
  offsets.push_back(pattern.size());
  detail::Flags flags;
  flags.case_insensitive = opts.case_insensitive;
  flags.multi_line = opts.multi_line;
  flags.dot_matches_new_line = opts.dot_matches_new_line;
  detail::Parser parser(std::move(chars), std::move(offsets));
  auto tree = parser.parse(flags);
  // The notes are handed over even when parsing failed; a caller that does not want them passes
  // null.
  if (notes) *notes = parser.notes();
  return tree;
}

}  // namespace pattern
