/*
 * Set algebra over sorted vectors of closed ranges, for Unicode and byte classes alike. Negation,
 * union, intersection and subtraction sweep the ranges from low to high, build the result in a new
 * vector and let canonicalize restore the merged, surrogate-free form; symmetric difference is
 * composed from three of them. The sweeps, the lookup and the count all rely on canonical input.
 */
#include "pattern/charclass.h"

#include <algorithm>

namespace pattern {

namespace {

constexpr char32_t kSurrogateLo = 0xD800;
constexpr char32_t kSurrogateHi = 0xDFFF;
constexpr char32_t kMaxScalar = 0x10FFFF;

char32_t max_member(const CharClass& cls) { return cls.bytes ? 0xFF : kMaxScalar; }

// Whether `hi` and `lo` leave no member between them.
bool touches(const CharClass& cls, char32_t hi, char32_t lo) {
  if (lo <= hi + 1) return true;
  return !cls.bytes && hi == kSurrogateLo - 1 && lo == kSurrogateHi + 1;
}

}  // namespace

void canonicalize(CharClass& cls) {
  auto& rs = cls.ranges;
  if (!cls.bytes) {
    // A range that starts or ends inside the surrogate block is clipped to
    // its scalar values; a range made of surrogates only disappears.
    std::erase_if(rs, [](ClassRange& r) {
      if (r.lo >= kSurrogateLo && r.lo <= kSurrogateHi) r.lo = kSurrogateHi + 1;
      if (r.hi >= kSurrogateLo && r.hi <= kSurrogateHi) r.hi = kSurrogateLo - 1;
      return r.lo > r.hi;
    });
  }
  auto by_lo = [](const ClassRange& a, const ClassRange& b) { return a.lo < b.lo; };
  if (!std::is_sorted(rs.begin(), rs.end(), by_lo)) std::sort(rs.begin(), rs.end(), by_lo);
  std::size_t out = 0;
  // `out` counts the finished ranges at the front of the same vector and never passes `i`, so no
  // unread range is overwritten. A later range may lie inside an earlier one, hence the max: 0..20
  // then 5..8 stays 0..20.
  for (std::size_t i = 0; i < rs.size(); ++i) {
    if (out > 0 && touches(cls, rs[out - 1].hi, rs[i].lo)) {
      rs[out - 1].hi = std::max(rs[out - 1].hi, rs[i].hi);
    } else {
      rs[out++] = rs[i];
    }
  }
  rs.resize(out);
}

void negate(CharClass& cls) {
  std::vector<ClassRange> out;
  out.reserve(cls.ranges.size() + 1);
  char32_t next = 0;
  for (const ClassRange& r : cls.ranges) {
    if (r.lo > next) out.push_back({next, r.lo - 1});
    next = r.hi + 1;
  }
  // A class that reaches the top leaves `next` one past it, so nothing is added. Negating
  // 0..U+D7FF gives U+D800..U+10FFFF here, which canonicalize clips to start at U+E000.
  if (next <= max_member(cls)) out.push_back({next, max_member(cls)});
  cls.ranges = std::move(out);
  canonicalize(cls);
}

void union_with(CharClass& a, const CharClass& b) {
  if (b.ranges.empty()) return;
  std::vector<ClassRange> merged;
  merged.reserve(a.ranges.size() + b.ranges.size());
  std::merge(a.ranges.begin(), a.ranges.end(), b.ranges.begin(), b.ranges.end(),
             std::back_inserter(merged),
             [](const ClassRange& x, const ClassRange& y) { return x.lo < y.lo; });
  a.ranges = std::move(merged);
  canonicalize(a);
}

void intersect_with(CharClass& a, const CharClass& b) {
  std::vector<ClassRange> out;
  std::size_t i = 0, j = 0;
  while (i < a.ranges.size() && j < b.ranges.size()) {
    const ClassRange& x = a.ranges[i];
    const ClassRange& y = b.ranges[j];
    const char32_t lo = std::max(x.lo, y.lo);
    const char32_t hi = std::min(x.hi, y.hi);
    if (lo <= hi) out.push_back({lo, hi});
    // Drop the range that ends first; the other may still overlap what follows.
    if (x.hi < y.hi) ++i; else ++j;
  }
  a.ranges = std::move(out);
  canonicalize(a);
}

void subtract(CharClass& a, const CharClass& b) {
  std::vector<ClassRange> out;
  std::size_t j = 0;
  for (ClassRange x : a.ranges) {
    while (j < b.ranges.size() && b.ranges[j].hi < x.lo) ++j;
    // `j` stays put because one range of `b` can cut several of `a`. Taking 12..14 from 10..20
    // emits 10..11, moves x.lo to 15 and leaves 15..20.
    std::size_t k = j;
    bool alive = true;
    while (k < b.ranges.size() && b.ranges[k].lo <= x.hi) {
      const ClassRange& y = b.ranges[k];
      if (y.lo > x.lo) out.push_back({x.lo, y.lo - 1});
      if (y.hi >= x.hi) { alive = false; break; }
      x.lo = y.hi + 1;
      ++k;
    }
    if (alive) out.push_back(x);
  }
  a.ranges = std::move(out);
  canonicalize(a);
}

void symmetric_difference_with(CharClass& a, const CharClass& b) {
  CharClass both = a;
  // The common part must be taken before union_with overwrites `a`.
  intersect_with(both, b);
  union_with(a, b);
  subtract(a, both);
}

bool contains(const CharClass& cls, char32_t c) {
  if (!cls.bytes && c >= kSurrogateLo && c <= kSurrogateHi) return false;
  auto it = std::upper_bound(cls.ranges.begin(), cls.ranges.end(), c,
                             [](char32_t v, const ClassRange& r) { return v < r.lo; });
  return it != cls.ranges.begin() && std::prev(it)->hi >= c;
}

std::uint32_t member_count(const CharClass& cls) {
  std::uint32_t n = 0;
  for (const ClassRange& r : cls.ranges) {
    n += r.hi - r.lo + 1;
    // The ends of a canonical range are never surrogates, so it spans the whole block or none of
    // it: 0..U+10FFFF counts 1114112 - 2048 = 1112064.
    if (!cls.bytes && r.lo < kSurrogateLo && r.hi > kSurrogateHi) n -= kSurrogateHi - kSurrogateLo + 1;
  }
  return n;
}

}  // namespace pattern
