// Writing a code-point set as one PCRE2 atom.
//
// The obvious form, a bracket class of explicit ranges, is exact but costs:
// Unicode `\w` is 771 ranges, which PCRE2 needs about 0.2 ms to compile and
// 0.4 ms to JIT, and about 6 KiB of compiled pattern per occurrence (a word
// boundary mentions it up to four times, against a 64 KiB cap). PCRE2's own
// properties are compact and fast, but its Unicode data is version 14.0 and
// ours is 15.0. For the two big sets agents use all the time, `\w` and `\d`,
// the difference was measured once: PCRE2's properties below match a subset
// of ours, and the tables list exactly the characters they miss (all newly
// assigned in 15.0). A property form is used only while the linked PCRE2
// reports that Unicode version, and a test compares both forms over every
// code point.
//
// A class that contains all of such a set S is written [S-props S-missing
// rest]; one that excludes all of S is written [^S-props S-missing rest'],
// rest' being the rest of the complement. Otherwise whichever of [ranges]
// and [^complement ranges] is shorter wins. The case-folding orbit of an
// ASCII letter, which is what a case-insensitive letter becomes, is written
// (?i:x): PCRE2's caseless letters are the same sets, checked the same way,
// and searched much faster.
#include "matcher/class.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>

#include <pcre2.h>

#include "pattern/unicode.h"

namespace matcher::detail {

using pattern::ClassRange;

namespace {

constexpr char32_t kMaxScalar = 0x10FFFF;
// The last scalar value before the surrogates and the first after them.
constexpr char32_t kBeforeSurrogates = 0xD7FF;
constexpr char32_t kAfterSurrogates = 0xE000;

// Unicode 15.0 `\w` minus what [\p{Alphabetic}\p{M}\p{Nd}\p{Pc}] matches in
// PCRE2 10.42: Join_Control and the word characters new in 15.0.
constexpr std::array<ClassRange, 19> kWordMissing{{
    {0x0CF3, 0x0CF3},   {0x0ECE, 0x0ECE},   {0x200C, 0x200D},   {0x10EFD, 0x10EFF},
    {0x1123F, 0x11241}, {0x11F00, 0x11F10}, {0x11F12, 0x11F3A}, {0x11F3E, 0x11F42},
    {0x11F50, 0x11F59}, {0x1342F, 0x1342F}, {0x13440, 0x13455}, {0x1B132, 0x1B132},
    {0x1B155, 0x1B155}, {0x1DF25, 0x1DF2A}, {0x1E030, 0x1E06D}, {0x1E08F, 0x1E08F},
    {0x1E4D0, 0x1E4F9}, {0x2B739, 0x2B739}, {0x31350, 0x323AF},
}};
// Unicode 15.0 Decimal_Number minus PCRE2 10.42's \p{Nd}: Kawi and Nag Mundari digits.
constexpr std::array<ClassRange, 2> kDigitMissing{{{0x11F50, 0x11F59}, {0x1E4F0, 0x1E4F9}}};

struct PropertyForm {
  std::string_view props;               // items for inside a bracket class
  std::span<const ClassRange> missing;  // ours minus what `props` matches in PCRE2
  CharClass ours;
};

// Appends [lo, hi] without its surrogates, merging with the last range.
void push_scalars(std::vector<ClassRange>& out, char32_t lo, char32_t hi) {
  if (hi > kMaxScalar) hi = kMaxScalar;
  std::array<ClassRange, 2> pieces{
      {{lo, std::min(hi, kBeforeSurrogates)}, {std::max(lo, kAfterSurrogates), hi}}};
  for (const ClassRange& p : pieces) {
    if (p.lo > p.hi) continue;
    if (!out.empty() && p.lo <= out.back().hi + 1) {
      out.back().hi = std::max(out.back().hi, p.hi);
    } else {
      out.push_back(p);
    }
  }
}

// Sorted, separated by gaps, within the scalar values: the form every set
// here is kept in.
bool is_canonical(const std::vector<ClassRange>& rs) {
  for (std::size_t i = 0; i < rs.size(); ++i) {
    const ClassRange& r = rs[i];
    if (r.lo > r.hi || r.hi > kMaxScalar) return false;
    if (r.lo <= kAfterSurrogates - 1 && r.hi > kBeforeSurrogates) return false;
    if (i > 0 && r.lo <= rs[i - 1].hi + 1) return false;
  }
  return true;
}

// Sorted, merged ranges; surrogates removed.
CharClass normalized(std::vector<ClassRange> ranges) {
  CharClass out;
  if (is_canonical(ranges)) {
    out.ranges = std::move(ranges);
    return out;
  }
  std::sort(ranges.begin(), ranges.end(),
            [](const ClassRange& a, const ClassRange& b) { return a.lo < b.lo; });
  out.ranges.reserve(ranges.size() + 1);
  for (const ClassRange& r : ranges) {
    if (r.lo <= r.hi && r.lo <= kMaxScalar) push_scalars(out.ranges, r.lo, r.hi);
  }
  return out;
}

// a minus b, or nothing once the result would exceed `cap` ranges.
std::optional<CharClass> subtract_capped(const CharClass& a, const CharClass& b, std::size_t cap) {
  CharClass out;
  out.ranges.reserve(std::min(cap, a.ranges.size() + b.ranges.size()));
  auto push = [&](ClassRange r) {
    out.ranges.push_back(r);
    return out.ranges.size() <= cap;
  };
  std::size_t j = 0;
  for (ClassRange r : a.ranges) {
    while (j < b.ranges.size() && b.ranges[j].hi < r.lo) ++j;
    std::size_t k = j;
    while (r.lo <= r.hi && k < b.ranges.size() && b.ranges[k].lo <= r.hi) {
      if (b.ranges[k].lo > r.lo && !push({r.lo, b.ranges[k].lo - 1})) return std::nullopt;
      if (b.ranges[k].hi >= r.hi) {
        r.lo = r.hi + 1;
        break;
      }
      r.lo = b.ranges[k].hi + 1;
      ++k;
    }
    if (r.lo <= r.hi && !push(r)) return std::nullopt;
  }
  return out;
}

const std::array<PropertyForm, 2>& property_forms() {
  static const std::array<PropertyForm, 2> forms{{
      {R"(\p{Alphabetic}\p{M}\p{Nd}\p{Pc})", kWordMissing,
       normalized(pattern::perl_word_class().ranges)},
      {R"(\p{Nd})", kDigitMissing, normalized(pattern::perl_digit_class().ranges)},
  }};
  return forms;
}

// Ranges as PCRE2 writes them: the surrogate gap cannot be matched anyway,
// so ranges on both sides of it are joined into one.
std::size_t range_count(const CharClass& cls) {
  std::size_t n = cls.ranges.size();
  for (std::size_t i = 1; i < cls.ranges.size(); ++i) {
    if (cls.ranges[i - 1].hi == kBeforeSurrogates && cls.ranges[i].lo == kAfterSurrogates) --n;
  }
  return n;
}

void append_ranges(std::string& out, const CharClass& cls) {
  const auto& rs = cls.ranges;
  for (std::size_t i = 0; i < rs.size(); ++i) {
    char32_t lo = rs[i].lo;
    char32_t hi = rs[i].hi;
    while (i + 1 < rs.size() && hi == kBeforeSurrogates && rs[i + 1].lo == kAfterSurrogates) {
      hi = rs[++i].hi;
    }
    append_char(out, lo);
    if (hi != lo) {
      if (hi != lo + 1) out += '-';
      append_char(out, hi);
    }
  }
}

// The scalar values in neither a nor b, or nothing once there would be more
// than `cap` ranges of them.
std::optional<CharClass> outside_both(const CharClass& a, const CharClass& b, std::size_t cap) {
  CharClass out;
  char32_t next = 0;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.ranges.size() || j < b.ranges.size()) {
    bool take_a = j == b.ranges.size() || (i < a.ranges.size() && a.ranges[i].lo < b.ranges[j].lo);
    const ClassRange& r = take_a ? a.ranges[i++] : b.ranges[j++];
    if (r.lo > next) {
      push_scalars(out.ranges, next, r.lo - 1);
      if (out.ranges.size() > cap) return std::nullopt;
    }
    next = std::max<char32_t>(next, r.hi + 1);
  }
  if (next <= kMaxScalar) push_scalars(out.ranges, next, kMaxScalar);
  if (out.ranges.size() > cap) return std::nullopt;
  return out;
}

// The union of two sorted range lists, merged in one pass.
CharClass union_of(std::span<const ClassRange> a, std::span<const ClassRange> b) {
  std::vector<ClassRange> all;
  all.reserve(a.size() + b.size());
  std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(all),
             [](const ClassRange& x, const ClassRange& y) { return x.lo < y.lo; });
  return normalized(std::move(all));
}

// The lower-case letter when `cls` is exactly the simple case folding orbit
// of an ASCII letter ({A, a}; {K, k, KELVIN SIGN}; {S, s, LONG S}), which
// is also what PCRE2's caseless mode matches for it; otherwise 0.
char32_t ascii_letter_orbit(const CharClass& cls) {
  const auto& r = cls.ranges;
  if (r.size() < 2 || r.size() > 3 || r[0].lo != r[0].hi || r[1].lo != r[1].hi) return 0;
  char32_t upper = r[0].lo;
  if (upper < 'A' || upper > 'Z' || r[1].lo != upper + 32) return 0;
  char32_t lower = r[1].lo;
  char32_t extra = lower == 'k' ? 0x212A : lower == 's' ? 0x17F : 0;
  if (extra == 0) return r.size() == 2 ? lower : 0;
  return r.size() == 3 && r[2].lo == extra && r[2].hi == extra ? lower : 0;
}

// The cost of a bracket form, in ranges PCRE2 compiles one by one (a
// property item is cheap but not free).
constexpr std::size_t kPropertyCost = 2;

}  // namespace

CharClass scalar_set(const CharClass& cls) { return normalized(cls.ranges); }

bool is_scalar_set(const CharClass& cls) { return is_canonical(cls.ranges); }

bool same_ranges(const CharClass& a, const CharClass& b) {
  static_assert(sizeof(ClassRange) == 2 * sizeof(char32_t), "ranges compare as bytes");
  // Empty vectors may hold null data, which memcmp must not see even for 0 bytes.
  return a.ranges.size() == b.ranges.size() &&
         (a.ranges.empty() ||
          std::memcmp(a.ranges.data(), b.ranges.data(), a.ranges.size() * sizeof(ClassRange)) == 0);
}

CharClass complement(const CharClass& cls) {
  CharClass out;
  out.ranges.reserve(cls.ranges.size() + 2);
  char32_t next = 0;
  for (const ClassRange& r : cls.ranges) {
    if (r.lo > next) push_scalars(out.ranges, next, r.lo - 1);
    next = r.hi + 1;
  }
  if (next <= kMaxScalar) push_scalars(out.ranges, next, kMaxScalar);
  return out;
}

CharClass subtract(const CharClass& a, const CharClass& b) {
  return *subtract_capped(a, b, a.ranges.size() + b.ranges.size());
}

bool contains(const CharClass& cls, char32_t c) {
  auto it = std::upper_bound(cls.ranges.begin(), cls.ranges.end(), c,
                             [](char32_t v, const ClassRange& r) { return v < r.lo; });
  return it != cls.ranges.begin() && std::prev(it)->hi >= c;
}

bool is_subset(const CharClass& a, const CharClass& b) {
  std::size_t j = 0;
  for (const ClassRange& r : a.ranges) {
    while (j < b.ranges.size() && b.ranges[j].hi < r.lo) ++j;
    // b's ranges are merged, so one of them must hold all of r.
    if (j == b.ranges.size() || b.ranges[j].lo > r.lo || b.ranges[j].hi < r.hi) return false;
  }
  return true;
}

bool is_disjoint(const CharClass& a, const CharClass& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.ranges.size() && j < b.ranges.size()) {
    if (a.ranges[i].hi < b.ranges[j].lo) {
      ++i;
    } else if (b.ranges[j].hi < a.ranges[i].lo) {
      ++j;
    } else {
      return false;
    }
  }
  return true;
}

void append_char(std::string& out, char32_t c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
    out += static_cast<char>(c);
    return;
  }
  char buf[12];
  char* end = buf + sizeof buf;
  char* p = end;
  *--p = '}';
  do {
    *--p = "0123456789ABCDEF"[c & 0xF];
    c >>= 4;
  } while (c != 0);
  *--p = '{';
  *--p = 'x';
  *--p = '\\';
  out.append(p, static_cast<std::size_t>(end - p));
}

bool property_forms_enabled() {
  static const bool enabled = [] {
    char version[32] = {};
    if (pcre2_config(PCRE2_CONFIG_UNICODE_VERSION, version) <= 0) return false;
    return std::strcmp(version, "14.0.0") == 0;
  }();
  return enabled;
}

std::string class_atom(const CharClass& in) {
  // `\w` and `\d` themselves, recognised without touching their ranges twice.
  if (property_forms_enabled()) {
    for (const PropertyForm& f : property_forms()) {
      if (!same_ranges(in, f.ours)) continue;
      std::string out = "[";
      out += f.props;
      for (const ClassRange& r : f.missing) {
        append_char(out, r.lo);
        if (r.hi != r.lo) {
          out += '-';
          append_char(out, r.hi);
        }
      }
      out += ']';
      return out;
    }
  }
  // The parser's sets are canonical already; copy only when they are not.
  const bool canonical = is_canonical(in.ranges);
  CharClass storage;
  if (!canonical) storage = normalized(in.ranges);
  const CharClass& cls = canonical ? in : storage;
  const auto& rs = cls.ranges;
  if (rs.empty()) return "(?!)";
  if (rs.size() == 2 && rs[0].lo == 0 && rs[0].hi == kBeforeSurrogates &&
      rs[1].lo == kAfterSurrogates && rs[1].hi == kMaxScalar) {
    return "(?s:.)";
  }
  if (rs.size() == 1 && rs[0].lo == rs[0].hi) {
    std::string out;
    append_char(out, rs[0].lo);
    return out;
  }
  if (char32_t letter = ascii_letter_orbit(cls); letter != 0 && property_forms_enabled()) {
    // PCRE2 searches a caseless letter faster than the class it stands for.
    return std::string("(?i:") + static_cast<char>(letter) + ")";
  }

  // Candidates: explicit positive, explicit negated, and a property form of
  // either polarity. Costs are counted without building the complement.
  const std::size_t positive = range_count(cls);
  // The complement has a range per gap, and the gap that is just the
  // surrogates is none.
  std::size_t negative =
      rs.size() + 1 - (rs.front().lo == 0 ? 1 : 0) - (rs.back().hi == kMaxScalar ? 1 : 0);
  if (contains(cls, kBeforeSurrogates) && contains(cls, kAfterSurrogates)) --negative;
  bool negate = negative < positive;
  std::size_t best = std::min(positive, negative);
  const PropertyForm* form = nullptr;
  CharClass rest;
  if (property_forms_enabled() && best > kPropertyCost) {
    for (const PropertyForm& f : property_forms()) {
      for (bool neg : {false, true}) {
        // Positive: cls holds all of the set, the rest is cls minus it.
        // Negated: cls holds none of it, the rest is what neither holds.
        if (neg ? !is_disjoint(f.ours, cls) : !is_subset(f.ours, cls)) continue;
        // A rest longer than the best form so far cannot win.
        auto diff = neg ? outside_both(cls, f.ours, best) : subtract_capped(cls, f.ours, best);
        if (!diff) continue;
        CharClass r = union_of(diff->ranges, f.missing);
        std::size_t cost = kPropertyCost + range_count(r);
        if (cost < best) {
          best = cost;
          form = &f;
          negate = neg;
          rest = std::move(r);
        }
      }
    }
  }

  std::string out = negate ? "[^" : "[";
  if (form != nullptr) {
    out += form->props;
    append_ranges(out, rest);
  } else {
    append_ranges(out, negate ? complement(cls) : cls);
  }
  out += ']';
  return out;
}

}  // namespace matcher::detail
