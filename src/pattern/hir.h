// The high-level syntax tree of a parsed pattern. Escapes, flags and classes
// are already resolved: a case-insensitive literal letter is a class of its
// case-folding orbit, `\w` is a code-point set, `(?x)` whitespace is gone, and
// `^`/`$` know whether they are line anchors. Both the query planner and the
// translation into the verifying engine's syntax read this tree and nothing
// else, so they always agree on what the pattern means.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pattern {

// A closed range of Unicode scalar values (or of bytes, in a byte class).
struct ClassRange {
  char32_t lo;
  char32_t hi;
  bool operator==(const ClassRange&) const = default;
};

// A set of code points as sorted, non-overlapping, non-adjacent ranges. An
// empty set matches nothing. `bytes` marks a class built with Unicode mode
// off (`(?-u)`), whose ranges are byte values 0..255 that match single bytes.
// Surrogates are never members of a Unicode class, so two ranges that only
// the block U+D800..U+DFFF separates are merged: a range may span that block
// (the full set is the single range 0..0x10FFFF).
struct CharClass {
  std::vector<ClassRange> ranges;
  bool bytes = false;
  bool operator==(const CharClass&) const = default;
};

enum class Look : std::uint8_t {
  Start,           // \A, or ^ without (?m)
  End,             // \z, or $ without (?m)
  StartLF,         // (?m)^
  EndLF,           // (?m)$
  StartCRLF,       // (?mR)^
  EndCRLF,         // (?mR)$
  WordAscii,       // (?-u)\b
  WordAsciiNegate, // (?-u)\B
  WordUnicode,     // \b
  WordUnicodeNegate,  // \B
  WordStartAscii,     // (?-u)\< or \b{start}
  WordEndAscii,
  WordStartUnicode,   // \< or \b{start}
  WordEndUnicode,     // \> or \b{end}
  WordStartHalfAscii,
  WordEndHalfAscii,
  WordStartHalfUnicode,  // \b{start-half}
  WordEndHalfUnicode,    // \b{end-half}
};

struct Hir;
using HirPtr = std::unique_ptr<Hir>;

struct Hir {
  enum class Kind : std::uint8_t {
    Empty,        // matches the empty string
    Literal,      // `literal`: UTF-8 bytes (raw bytes where Unicode mode was off)
    Class,        // `cls`
    Look,         // `look`
    Repetition,   // `min`, `max`, `greedy`, `subs[0]`
    Capture,      // `capture_index`, `capture_name`, `subs[0]`
    Concat,       // `subs`, at least two
    Alternation,  // `subs`, at least two
  };

  Kind kind = Kind::Empty;
  std::string literal;
  CharClass cls;
  Look look = Look::Start;
  std::uint32_t min = 0;
  std::optional<std::uint32_t> max;  // nothing = unbounded
  bool greedy = true;
  std::uint32_t capture_index = 0;
  std::optional<std::string> capture_name;
  std::vector<HirPtr> subs;
};

}  // namespace pattern
