// Escapes and classes: `\x{...}`, `\p{...}`, `\b{start}`, Perl classes,
// bracket classes with nesting, ASCII classes and the set operators.
//
// Case folding follows regex-syntax: inside brackets, literals and ranges are
// folded once the whole bracket is read, Unicode and ASCII classes as they
// are read, operands of `&&`, `--` and `~~` before the operation, and always
// before a negation; Perl classes are already closed under folding.
#include <array>

#include "core/utf8.h"
#include "pattern/charclass.h"
#include "pattern/hir_build.h"
#include "pattern/parser_impl.h"
#include "pattern/unicode.h"

namespace pattern::detail {

namespace {

constexpr std::string_view kEscapeEof = "incomplete escape sequence, reached end of pattern prematurely";
constexpr std::string_view kClassUnclosed = "unclosed character class";
constexpr std::string_view kUnicodeNotAllowed = "Unicode not allowed here";

// Includes characters that are special only in places, such as `&`, `-` and `~`, which
// parse_bracket reads as operators when doubled.
bool is_meta(char32_t c) {
  switch (c) {
    case '\\': case '.': case '+': case '*': case '?': case '(': case ')': case '|': case '[':
    case ']': case '{': case '}': case '^': case '$': case '#': case '&': case '-': case '~':
      return true;
    default:
      return false;
  }
}

// Any ASCII character except letters, digits, '<' and '>' (which are kept
// for syntax) may be escaped to mean itself.
bool is_escapeable(char32_t c) {
  if (is_meta(c)) return true;
  if (c > 0x7F) return false;
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return false;
  return c != '<' && c != '>';
}

// Gives -1 for a non-digit. parse_hex tests for that before it adds the digit to its running
// value.
int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// Takes 64 bits so that parse_hex can pass its accumulator unnarrowed. Surrogates fail here, so
// `\x{D800}` is an error.
bool is_scalar(std::uint64_t v) { return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF); }

// One named class, with unused range slots filled by kNone. The name is UTF-32 so that it compares
// directly with a slice of the pattern.
struct AsciiClass {
  std::u32string_view name;
  std::array<ClassRange, 4> ranges;
};

// An unused slot, marked by lo > hi. A zeroed range could not serve, because {0, 0} is the valid
// range holding just NUL.
constexpr ClassRange kNone{1, 0};

// Keep the ranges of a row ascending and disjoint: primitive_class uses the digit, space and word
// rows without calling canonicalize. Each row also needs at least one real range, since an empty
// result means an unknown name.
constexpr AsciiClass kAsciiClasses[] = {
    {U"alnum", {{{'0', '9'}, {'A', 'Z'}, {'a', 'z'}, kNone}}},
    {U"alpha", {{{'A', 'Z'}, {'a', 'z'}, kNone, kNone}}},
    {U"ascii", {{{0, 0x7F}, kNone, kNone, kNone}}},
    {U"blank", {{{'\t', '\t'}, {' ', ' '}, kNone, kNone}}},
    {U"cntrl", {{{0, 0x1F}, {0x7F, 0x7F}, kNone, kNone}}},
    {U"digit", {{{'0', '9'}, kNone, kNone, kNone}}},
    {U"graph", {{{'!', '~'}, kNone, kNone, kNone}}},
    {U"lower", {{{'a', 'z'}, kNone, kNone, kNone}}},
    {U"print", {{{' ', '~'}, kNone, kNone, kNone}}},
    {U"punct", {{{'!', '/'}, {':', '@'}, {'[', '`'}, {'{', '~'}}}},
    {U"space", {{{'\t', '\r'}, {' ', ' '}, kNone, kNone}}},
    {U"upper", {{{'A', 'Z'}, kNone, kNone, kNone}}},
    {U"word", {{{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}}}},
    {U"xdigit", {{{'0', '9'}, {'A', 'F'}, {'a', 'f'}, kNone}}},
};

// An unknown name matches no row and comes back with no ranges, which maybe_parse_ascii_class
// takes as "not an ASCII class".
CharClass ascii_class(std::u32string_view name, bool bytes) {
  CharClass cls;
  cls.bytes = bytes;
  for (const AsciiClass& a : kAsciiClasses) {
    if (a.name != name) continue;
    for (const ClassRange& r : a.ranges) {
      if (r.lo <= r.hi) cls.ranges.push_back(r);
    }
  }
  return cls;
}

// Does not check the order of its bounds; parse_class_range rejects a reversed range before
// calling it.
CharClass single(char32_t lo, char32_t hi, bool bytes) { return CharClass{{{lo, hi}}, bytes}; }

std::string to_utf8_string(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) core::append_utf8(out, c);
  return out;
}

}  // namespace

// Expects the cursor on the backslash and, on success, leaves it after the escape.
// parse_class_primitive calls it inside brackets too, so assertions are returned here as usual and
// parse_class_range refuses them.
Parsed<Primitive> Parser::parse_escape(const Flags& f) {
  const std::size_t start = pos_;
  if (!bump()) return error(kEscapeEof, start);
  const char32_t c = cur();
  Primitive prim{.kind = Primitive::Kind::Literal, .start = start};
  if (c >= '0' && c <= '9') return error("backreferences are not supported", start);
  // The cursor stays on the letter, because parse_hex reads it to choose the digit count.
  if (c == 'x' || c == 'u' || c == 'U') {
    auto lit = parse_hex(f);
    if (!lit) return Unexpected(std::move(lit.error()));
    prim.lit = *lit;
    return prim;
  }
  if (c == 'p' || c == 'P') {
    auto cls = parse_unicode_class(f);
    // parse_unicode_class records the position of the `p`; moving the start back to the backslash
    // makes later errors cover the whole escape.
    if (cls) cls->start = start;
    return cls;
  }
  switch (c) {
    case 'd': case 's': case 'w': case 'D': case 'S': case 'W':
      bump();
      prim.kind = Primitive::Kind::Perl;
      prim.perl = (c == 'd' || c == 'D') ? PerlKind::Digit : (c == 's' || c == 'S') ? PerlKind::Space : PerlKind::Word;
      prim.negated = c == 'D' || c == 'S' || c == 'W';
      return prim;
    default:
      break;
  }
  // From here on the saved `c` is used, not cur(), as the cursor may already be at the end of the
  // pattern.
  bump();
  if (is_escapeable(c)) {
    prim.lit = {c, false};
    return prim;
  }
  auto literal = [&](char32_t v) {
    prim.lit = {v, false};
    return prim;
  };
  auto assertion = [&](Assertion a) {
    prim.kind = Primitive::Kind::Assertion;
    prim.assertion = a;
    return prim;
  };
  switch (c) {
    case 'a': return literal(0x07);
    case 'f': return literal(0x0C);
    case 't': return literal('\t');
    case 'n': return literal('\n');
    case 'r': return literal('\r');
    case 'v': return literal(0x0B);
    case 'A': return assertion(Assertion::StartText);
    case 'z': return assertion(Assertion::EndText);
    case 'B': return assertion(Assertion::NotWordBoundary);
    case '<': return assertion(Assertion::WordStart);
    case '>': return assertion(Assertion::WordEnd);
    case 'b': {
      if (!eof() && cur() == '{') {
        auto special = maybe_parse_special_word_boundary(f, start);
        if (!special) return Unexpected(std::move(special.error()));
        // An empty optional means the cursor is back on the `{`, so `\b` stands alone and the
        // brace is left to be read as a repetition.
        if (*special) return assertion(**special);
      }
      return assertion(Assertion::WordBoundary);
    }
    default:
      return error("unrecognized escape sequence", start);
  }
}

// After `\b`, a `{` starts `\b{start}` and the like only if a letter or '-'
// follows; otherwise it is left for a counted repetition (`\b{2}`).
Parsed<std::optional<Assertion>> Parser::maybe_parse_special_word_boundary(const Flags& f, std::size_t start) {
  auto valid = [](char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-'; };
  const std::size_t brace = pos_;
  if (!bump_and_bump_space(f)) {
    return error("found either the beginning of a special word boundary or a bounded repetition on a \\b "
                 "with an opening brace, but no closing brace",
                 start);
  }
  // For `\b{2}` the cursor is now on `2`: step back to the brace and report no special boundary,
  // which is not an error.
  if (!valid(cur())) {
    pos_ = brace;
    return std::optional<Assertion>();
  }
  std::string name;
  while (!eof() && valid(cur())) {
    // The narrowing loses nothing, since `valid` admits only ASCII letters and the hyphen.
    name.push_back(static_cast<char>(cur()));
    bump_and_bump_space(f);
  }
  // Once one name character has been read there is no way back to a repetition, so `\b{start` and
  // `\b{a1}` are errors.
  if (eof() || cur() != '}') {
    return error("special word boundary assertion is either unclosed or contains an invalid character", brace);
  }
  bump();
  if (name == "start") return std::optional(Assertion::WordStart);
  if (name == "end") return std::optional(Assertion::WordEnd);
  if (name == "start-half") return std::optional(Assertion::WordStartHalf);
  if (name == "end-half") return std::optional(Assertion::WordEndHalf);
  return error("unrecognized special word boundary assertion, valid choices are: start, end, start-half or end-half",
               brace);
}

// Starts on the `x`, `u` or `U`. A brace allows any positive number of digits; without one,
// exactly 2, 4 or 8 are required. `\x41` accumulates 4, then 4 * 16 + 1 = 65, which is `A`.
Parsed<LiteralChar> Parser::parse_hex(const Flags& f) {
  const char32_t kind = cur();
  const std::size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : 8;
  if (!bump_and_bump_space(f)) return error(kEscapeEof);
  std::uint64_t value = 0;
  // Saturates at 0x110000, one past the last code point. However many digits follow, the value
  // cannot wrap round to something valid, and is_scalar rejects it.
  auto add = [&](char32_t c) { value = std::min<std::uint64_t>(value * 16 + hex_value(c), 0x110000); };
  if (cur() == '{') {
    const std::size_t brace = pos_;
    bool any = false;
    while (bump_and_bump_space(f) && cur() != '}') {
      if (hex_value(cur()) < 0) return error("invalid hexadecimal digit");
      add(cur());
      any = true;
    }
    // The loop ends at `}` or at the end of the pattern; only the second is an error.
    if (eof()) return error(kEscapeEof, brace);
    bump_and_bump_space(f);
    if (!any) return error("hexadecimal literal empty", brace);
    if (!is_scalar(value)) return error("hexadecimal literal is not a Unicode scalar value", brace);
    return LiteralChar{static_cast<char32_t>(value), false};
  }
  const std::size_t start = pos_;
  for (std::size_t i = 0; i < digits; ++i) {
    // The first digit is already under the cursor, so advance only before the later ones.
    if (i > 0 && !bump_and_bump_space(f)) return error(kEscapeEof);
    if (hex_value(cur()) < 0) return error("invalid hexadecimal digit");
    add(cur());
  }
  bump_and_bump_space(f);
  if (!is_scalar(value)) return error("hexadecimal literal is not a Unicode scalar value", start);
  return LiteralChar{static_cast<char32_t>(value), kind == 'x'};
}

// `\pX`, `\p{name}`, `\p{name=value}` (also `:`, and `!=`, which negates).
Parsed<Primitive> Parser::parse_unicode_class(const Flags& f) {
  // Starts on the `p` or `P`. Names are only split here, not checked; primitive_class looks them
  // up and reports unknown ones.
  Primitive prim{.kind = Primitive::Kind::Unicode, .start = pos_};
  prim.negated = cur() == 'P';
  if (!bump_and_bump_space(f)) return error(kEscapeEof);
  std::u32string body;
  if (cur() == '{') {
    while (bump_and_bump_space(f) && cur() != '}') body.push_back(cur());
    if (eof()) return error(kEscapeEof);
    bump();
  } else {
    if (cur() == '\\') return error("invalid Unicode character class");
    body.push_back(cur());
    bump_and_bump_space(f);
    prim.name = to_utf8_string(body);
    return prim;
  }
  std::u32string_view b(body);
  // `!=` has to be tried before `=`: otherwise `\p{sc!=Greek}` would split into the name `sc!` and
  // the value `Greek`. A colon also wins over `=`, wherever each stands.
  if (auto i = b.find(U"!="); i != b.npos) {
    prim.name = to_utf8_string(b.substr(0, i));
    prim.value = to_utf8_string(b.substr(i + 2));
    // Toggled rather than set, so `\P{sc!=Greek}` is negated twice and means the plain class.
    prim.negated = !prim.negated;
    notes_.not_equal_class = true;
  } else if (auto j = b.find_first_of(U":"); j != b.npos) {
    prim.name = to_utf8_string(b.substr(0, j));
    prim.value = to_utf8_string(b.substr(j + 1));
  } else if (auto k = b.find_first_of(U"="); k != b.npos) {
    prim.name = to_utf8_string(b.substr(0, k));
    prim.value = to_utf8_string(b.substr(k + 1));
  } else {
    prim.name = to_utf8_string(b);
  }
  return prim;
}

void Parser::fold_and_negate(CharClass& cls, bool negated, const Flags& f) const {
  // Folding must come first. For `(?i)[^k]`, {k} grows to take in `K` and both are then excluded;
  // negating first would leave `K` in the set, and folding would bring `k` back.
  if (f.case_insensitive) case_fold(cls);
  if (negated) negate(cls);
}

// Takes Perl and Unicode primitives only: whatever is not Perl is looked up as a property name.
// The flags passed in decide between Unicode tables and ASCII byte classes.
Parsed<CharClass> Parser::primitive_class(const Primitive& prim, const Flags& f) const {
  if (prim.kind == Primitive::Kind::Perl) {
    CharClass cls;
    if (f.unicode) {
      cls = prim.perl == PerlKind::Digit ? perl_digit_class()
            : prim.perl == PerlKind::Space ? perl_space_class()
                                           : perl_word_class();
    } else {
      cls = ascii_class(prim.perl == PerlKind::Digit ? U"digit" : prim.perl == PerlKind::Space ? U"space" : U"word",
                        true);
    }
    // No folding is needed before this negation, unlike for the properties below.
    if (prim.negated) negate(cls);
    return cls;
  }
  if (!f.unicode) return error(kUnicodeNotAllowed, prim.start);
  auto cls = unicode_property(prim.name, prim.value);
  if (!cls) return error(cls.error(), prim.start);
  fold_and_negate(*cls, prim.negated, f);
  return cls;
}

// A literal in a byte-mode class must be one byte: ASCII, or written \xHH.
Parsed<unsigned> Parser::class_byte(const LiteralChar& lit, std::size_t at) const {
  // hex_byte is set only for two hex digits, so the result is at most 0xFF. A typed `é` fails even
  // though its code point would fit in a byte.
  if (lit.hex_byte || lit.c <= 0x7F) return static_cast<unsigned>(lit.c);
  return error(kUnicodeNotAllowed, at);
}

// The cursor must be on a character, not at the end. Any unescaped character is taken literally,
// so the callers must already have handled brackets and operators.
Parsed<Primitive> Parser::parse_class_primitive(const Flags& f) {
  if (cur() == '\\') return parse_escape(f);
  Primitive prim{.kind = Primitive::Kind::Literal, .start = pos_};
  prim.lit = {cur(), false};
  bump();
  return prim;
}

// One item of a bracket class: a literal, an escape, or a range `a-z`.
Parsed<ClassSet> Parser::parse_class_range(const Flags& f) {
  auto first = parse_class_primitive(f);
  if (!first) return Unexpected(std::move(first.error()));
  bump_space(f);
  if (eof()) return error(kClassUnclosed);
  const bool bytes = !f.unicode;
  // A hyphen makes a range unless `]` or another hyphen follows. In `[a-]` and `[a--b]` only `a`
  // is returned here; parse_bracket then reads the hyphen as a literal or `--` as subtraction.
  if (cur() != '-' || peek_space(f) == U']' || peek_space(f) == U'-') {
    switch (first->kind) {
      case Primitive::Kind::Literal: {
        if (!bytes) return ClassSet{single(first->lit.c, first->lit.c, false)};
        auto b = class_byte(first->lit, first->start);
        if (!b) return Unexpected(std::move(b.error()));
        return ClassSet{single(*b, *b, true)};
      }
      case Primitive::Kind::Perl:
      case Primitive::Kind::Unicode: {
        auto cls = primitive_class(*first, f);
        if (!cls) return Unexpected(std::move(cls.error()));
        // The last field marks the class as closed under folding, so that the enclosing bracket
        // need not fold it again. Literals and ranges go without the mark, as they are still
        // unfolded.
        return ClassSet{std::move(*cls), 0, true};
      }
      case Primitive::Kind::Assertion:
        break;
    }
    return error("invalid escape sequence found in character class", first->start);
  }
  if (!bump_and_bump_space(f)) return error(kClassUnclosed);
  auto second = parse_class_primitive(f);
  if (!second) return Unexpected(std::move(second.error()));
  // Both ends must be single characters: `[\d-z]` is an error, though `[\d-]` is not, since its
  // hyphen never reaches this point.
  if (first->kind != Primitive::Kind::Literal || second->kind != Primitive::Kind::Literal) {
    return error("invalid range boundary, must be a literal", first->start);
  }
  // Compares code points before the byte check, and guarantees the ordered bounds that `single`
  // relies on. Equal ends, as in `[a-a]`, are allowed.
  if (first->lit.c > second->lit.c) {
    return error("invalid character class range, the start must be <= the end", first->start);
  }
  if (!bytes) return ClassSet{single(first->lit.c, second->lit.c, false)};
  auto lo = class_byte(first->lit, first->start);
  if (!lo) return Unexpected(std::move(lo.error()));
  auto hi = class_byte(second->lit, second->start);
  if (!hi) return Unexpected(std::move(hi.error()));
  return ClassSet{single(*lo, *hi, true)};
}

// `[:name:]` or `[:^name:]` inside brackets. Anything else (a misspelt name
// included) is not an ASCII class, and the `[` opens a nested class.
std::optional<ClassSet> Parser::maybe_parse_ascii_class(const Flags& f) {
  // Each failure below restores this position, because parse_bracket then reads the same `[` again
  // as a nested class.
  const std::size_t start = pos_;
  auto fail = [&] {
    pos_ = start;
    return std::nullopt;
  };
  if (!bump() || cur() != ':') return fail();
  if (!bump()) return fail();
  bool negated = false;
  if (cur() == '^') {
    negated = true;
    if (!bump()) return fail();
  }
  const std::size_t name_start = pos_;
  // Stops on a colon or at the end of the pattern; the condition itself does the advancing.
  while (cur() != ':' && bump()) {
  }
  if (eof()) return fail();
  const std::u32string name = p_.substr(name_start, pos_ - name_start);
  if (!bump_if(U":]")) return fail();
  CharClass cls = ascii_class(name, !f.unicode);
  // No ranges means the name is not in the table.
  if (cls.ranges.empty()) return fail();
  canonicalize(cls);
  fold_and_negate(cls, negated, f);
  return ClassSet{std::move(cls), 0, true};
}

// Items gather in a union; an operator or the closing bracket ends it and combines it with the
// pending left operand. In `[a-z&&[^aeiou]]`, `a-z` becomes the left operand at `&&`, the nested
// class forms the next union, and the final `]` intersects them, leaving the consonants.
Parsed<ClassSet> Parser::parse_bracket(const Flags& f, unsigned depth) {
  const std::size_t open = pos_;
  // Limits the recursion on the way in. The heights checked further down are known only once
  // nested brackets have returned, too late to bound the stack.
  if (depth > kNestLimit) return Unexpected(checked_height(depth, open).error());
  if (!bump_and_bump_space(f)) return error(kClassUnclosed, open);
  bool negated = false;
  if (cur() == '^') {
    negated = true;
    if (!bump_and_bump_space(f)) return error(kClassUnclosed, open);
  }
  // The union being read: its class, item count and tallest item.
  CharClass u_cls;
  u_cls.bytes = !f.unicode;
  unsigned u_count = 0, u_height = 0;
  bool u_closed = true;
  auto add = [&](ClassSet item) {
    union_with(u_cls, item.cls);
    ++u_count;
    u_height = std::max(u_height, item.height);
    u_closed = u_closed && item.closed;
  };
  // Leading hyphens are literals, so `[--a]` holds `-` and `a` and does not start with a
  // subtraction.
  while (cur() == '-') {
    add(ClassSet{single('-', '-', !f.unicode)});
    if (!bump_and_bump_space(f)) return error(kClassUnclosed, open);
  }
  // A `]` in first place is a literal, as in `[]a]`. After a leading hyphen it closes the class,
  // so `[-]` holds just the hyphen.
  if (u_count == 0 && cur() == ']') {
    add(ClassSet{single(']', ']', !f.unicode)});
    if (!bump_and_bump_space(f)) return error(kClassUnclosed, open);
  }
  // A pending left operand and its operator ('&', '-' or '~').
  std::optional<ClassSet> lhs;
  char32_t op = 0;
  auto take_union = [&]() -> Parsed<ClassSet> {
    // Two or more items count as a level of their own, while a single item keeps its height. An
    // empty union is allowed, so `[a&&]` intersects with nothing and ends up empty.
    const unsigned h = u_count >= 2 ? u_height + 1 : u_height;
    auto height = checked_height(h, open);
    if (!height) return Unexpected(std::move(height.error()));
    ClassSet set{std::move(u_cls), *height, u_closed};
    // Start the next union afresh after the move; the byte mode has to be set again because a new
    // CharClass does not take it from the flags.
    u_cls = CharClass{};
    u_cls.bytes = !f.unicode;
    u_count = u_height = 0;
    u_closed = true;
    return set;
  };
  auto combine = [&](ClassSet rhs) -> Parsed<ClassSet> {
    // With no operator pending, the union is the result as it stands.
    if (!lhs) return rhs;
    ClassSet left = std::move(*lhs);
    lhs.reset();
    // Fold both sides before operating: `(?i)[k--K]` must come out empty, whereas subtracting the
    // unfolded sets would leave `k`.
    if (f.case_insensitive) {
      if (!left.closed) case_fold(left.cls);
      if (!rhs.closed) case_fold(rhs.cls);
    }
    left.closed = true;
    // `op` is still the operator before `rhs`, not the one just read. Operators have equal
    // precedence and group to the left: `[a-z--m&&n]` is (`a-z` minus `m`) intersected with `n`.
    if (op == '&') intersect_with(left.cls, rhs.cls);
    if (op == '-') subtract(left.cls, rhs.cls);
    if (op == '~') symmetric_difference_with(left.cls, rhs.cls);
    auto height = checked_height(std::max(left.height, rhs.height) + 1, open);
    if (!height) return Unexpected(std::move(height.error()));
    left.height = *height;
    return left;
  };
  for (;;) {
    bump_space(f);
    if (eof()) return error(kClassUnclosed, open);
    const char32_t c = cur();
    if (c == '[') {
      // Tried before nesting, since both start with `[`; on failure the cursor is unmoved.
      if (auto ascii = maybe_parse_ascii_class(f)) {
        add(std::move(*ascii));
        continue;
      }
      auto nested = parse_bracket(f, depth + 1);
      if (!nested) return nested;
      add(std::move(*nested));
      continue;
    }
    if (c == ']') {
      auto rhs = take_union();
      if (!rhs) return rhs;
      auto set = combine(std::move(*rhs));
      if (!set) return set;
      bump();
      // Folds what is still unfolded, and does so before the negation. With an operator present,
      // combine has already folded both sides.
      if (f.case_insensitive && !set->closed) case_fold(set->cls);
      if (negated) negate(set->cls);
      set->closed = true;
      // The bracket itself adds a level: `[a]` has height 1, and `[ab]` has 2 because its union
      // counts as well.
      auto height = checked_height(set->height + 1, open);
      if (!height) return Unexpected(std::move(height.error()));
      set->height = *height;
      return set;
    }
    // Only a doubled character is an operator; a single `&` or `~` falls through to
    // parse_class_range as a literal.
    if ((c == '&' || c == '-' || c == '~') && peek() == c) {
      pos_ += 2;
      auto rhs = take_union();
      if (!rhs) return rhs;
      auto set = combine(std::move(*rhs));
      if (!set) return set;
      lhs = std::move(*set);
      // Set only after combine has used the previous operator; assigning it earlier would apply
      // the new operator to the old operands.
      op = c;
      continue;
    }
    auto item = parse_class_range(f);
    if (!item) return item;
    add(std::move(*item));
  }
}

}  // namespace pattern::detail
