// Set algebra on CharClass. A Unicode class never holds a surrogate
// (U+D800..U+DFFF); its canonical form merges two ranges that only the
// surrogate block separates, so a range may span that block, which is still
// not a member. A byte class ranges over 0..255.
#pragma once

#include "pattern/hir.h"

namespace pattern {

// Sorts, clips surrogates and merges overlapping or adjacent ranges.
void canonicalize(CharClass& cls);

// All code points (or all bytes) not in `cls`.
void negate(CharClass& cls);

// `a` becomes a op b. Both must be canonical and of the same kind.
void union_with(CharClass& a, const CharClass& b);
void intersect_with(CharClass& a, const CharClass& b);
void subtract(CharClass& a, const CharClass& b);
void symmetric_difference_with(CharClass& a, const CharClass& b);

bool contains(const CharClass& cls, char32_t c);

// Number of members (code points or bytes).
std::uint32_t member_count(const CharClass& cls);

}  // namespace pattern
