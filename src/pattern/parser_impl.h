// The parser's internals, shared by parser.cpp (groups, alternation,
// repetition, flags) and parser_class.cpp (escapes and classes).
//
// One pass over the pattern builds the tree directly: the flags in force are
// known at every point, so each construct is resolved as it is read. The scan
// follows regex-syntax's parser step by step (its whitespace rules in verbose
// mode, its quirks in bracket classes), because which patterns are accepted,
// and what they mean, must be exactly ripgrep's.
//
// Nesting: every item carries the nesting height it would have in
// regex-syntax's syntax tree (groups, repetitions, alternations,
// concatenations of two or more items, bracket classes, unions of two or more
// class items and class operators each add one), and a height above
// kNestLimit is an error. Each group and bracket adds at least one, so the
// recursion of this parser is bounded by kNestLimit as well.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pattern/hir.h"
#include "pattern/parser.h"

namespace pattern::detail {

struct Flags {
  bool case_insensitive = false;      // i
  bool multi_line = false;            // m
  bool dot_matches_new_line = false;  // s
  bool swap_greed = false;            // U
  bool unicode = true;                // u
  bool ignore_whitespace = false;     // x
  bool crlf = false;                  // R
};

// An element of a concatenation being read.
struct Item {
  HirPtr hir;
  unsigned height = 0;
  bool bare_flags = false;  // `(?flags)`: there is nothing to repeat
};

// A scalar read by an escape or taken verbatim.
struct LiteralChar {
  char32_t c;
  bool hex_byte;  // written \xHH: in byte mode it is that byte
};

enum class Assertion {
  StartLine, EndLine, StartText, EndText, WordBoundary, NotWordBoundary,
  WordStart, WordEnd, WordStartHalf, WordEndHalf,
};

enum class PerlKind { Digit, Space, Word };

// The result of reading one escape (or one verbatim character).
struct Primitive {
  enum class Kind { Literal, Assertion, Perl, Unicode } kind;
  std::size_t start;  // offset of the first character, for error texts
  LiteralChar lit{};
  Assertion assertion{};
  PerlKind perl{};
  bool negated = false;
  std::string name;                  // Unicode: the name, or the property of name=value
  std::optional<std::string> value;  // Unicode: the value of name=value
};

template <class T>
using Parsed = std::expected<T, std::string>;
using Unexpected = std::unexpected<std::string>;

// A set being read inside brackets, with its nesting height. `closed` says
// that folding would add nothing (it was folded already, or is a Perl
// class), which spares folding large sets again.
struct ClassSet {
  CharClass cls;
  unsigned height = 0;
  bool closed = false;
};

class Parser {
 public:
  explicit Parser(std::u32string chars, std::vector<std::size_t> offsets)
      : p_(std::move(chars)), offsets_(std::move(offsets)) {}

  Parsed<HirPtr> parse(const Flags& flags);
  const ParseNotes& notes() const { return notes_; }

 private:
  // Scanning. bump() moves one character and says whether one is left.
  bool eof() const { return pos_ >= p_.size(); }
  char32_t cur() const { return p_[pos_]; }
  bool bump();
  void bump_space(const Flags& f);
  bool bump_and_bump_space(const Flags& f);
  std::optional<char32_t> peek() const;
  std::optional<char32_t> peek_space(const Flags& f) const;
  bool bump_if(std::u32string_view prefix);
  Unexpected error(std::string_view message, std::size_t at) const;
  Unexpected error(std::string_view message) const { return error(message, pos_); }
  Parsed<unsigned> checked_height(unsigned h, std::size_t at) const;
  // The node `make` builds of the items' trees, one level above the highest.
  Parsed<Item> joined(std::vector<Item>& items, std::size_t at, HirPtr (*make)(std::vector<HirPtr>)) const;

  // parser.cpp
  Parsed<Item> parse_body(Flags& flags, unsigned depth);
  Parsed<Item> finish_concat(std::vector<Item>& items, std::size_t at);
  Parsed<Item> parse_group(Flags& flags, unsigned depth);
  Parsed<Flags> parse_flags(Flags f, bool& any);
  Parsed<std::string> parse_capture_name();
  Parsed<Item> parse_uncounted_repetition(std::vector<Item>& items, const Flags& f);
  Parsed<Item> parse_counted_repetition(std::vector<Item>& items, const Flags& f);
  Parsed<std::uint32_t> parse_decimal(const Flags& f);
  Parsed<Item> primitive_item(const Primitive& prim, const Flags& f);
  HirPtr literal_hir(const LiteralChar& lit, const Flags& f) const;
  HirPtr dot_hir(const Flags& f) const;

  // parser_class.cpp
  Parsed<Primitive> parse_escape(const Flags& f);
  Parsed<LiteralChar> parse_hex(const Flags& f);
  Parsed<Primitive> parse_unicode_class(const Flags& f);
  Parsed<std::optional<Assertion>> maybe_parse_special_word_boundary(const Flags& f, std::size_t start);
  Parsed<ClassSet> parse_bracket(const Flags& f, unsigned depth);
  Parsed<ClassSet> parse_class_range(const Flags& f);
  Parsed<Primitive> parse_class_primitive(const Flags& f);
  std::optional<ClassSet> maybe_parse_ascii_class(const Flags& f);
  Parsed<CharClass> primitive_class(const Primitive& prim, const Flags& f) const;
  Parsed<unsigned> class_byte(const LiteralChar& lit, std::size_t at) const;
  void fold_and_negate(CharClass& cls, bool negated, const Flags& f) const;

  std::u32string p_;
  std::vector<std::size_t> offsets_;  // byte offset of each character, and of the end
  std::size_t pos_ = 0;
  std::uint32_t next_capture_ = 1;
  std::set<std::string, std::less<>> capture_names_;
  ParseNotes notes_;
};

}  // namespace pattern::detail
