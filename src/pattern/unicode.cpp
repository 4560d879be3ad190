// Resolving Unicode class queries against the generated tables, with the
// lookup rules of the regex syntax: UAX44-LM3 loose name matching, a lone
// name tried as a binary property, then a general category, then a script,
// and `name=value` queries for the seven properties that support them.
#include "pattern/unicode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "pattern/charclass.h"
#include "pattern/unicode_tables.h"

namespace pattern {

namespace {

// Turns Unicode class queries into sets of code point ranges, answers membership questions about
// single characters, and widens a class by its case variants. A query's name and value are first
// normalized, then mapped through sorted alias tables to a canonical name, and that name selects a
// range table. A lone name and a name=value pair take separate routes but share the same lookup
// helpers and two error texts. The lookups are binary searches, so they rely on the generated
// tables being sorted by key. The Perl classes and the category unions are built on first use and
// kept in function-local statics.
constexpr std::string_view kPropertyNotFound = "Unicode property not found";
constexpr std::string_view kValueNotFound = "Unicode property value not found";

// UAX44-LM3 as the regex syntax applies it: a leading "is" (any case) is
// dropped, then spaces, '_', '-' and all non-ASCII bytes, and ASCII letters
// are lowercased. "isc" stays whole: it names ISO_Comment, and "c" must stay
// the Other category.
std::string normalize_property_name(std::string_view name) {
  // The prefix is tested on the raw name, before separators are dropped, so "Is_Greek" becomes
  // "greek" while "I_sGreek" keeps its first letters and becomes "isgreek".
  bool starts_with_is = name.size() >= 2 && (name[0] == 'i' || name[0] == 'I') &&
                        (name[1] == 's' || name[1] == 'S');
  if (starts_with_is) name.remove_prefix(2);
  std::string out;
  for (char ch : name) {
    const auto b = static_cast<unsigned char>(ch);
    if (b == ' ' || b == '_' || b == '-' || b >= 0x80) continue;
    out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : static_cast<char>(b));
  }
  // The prefix was already removed at this point, so a remaining "c" can be told from a plain "c"
  // just by the flag; "Is_C" therefore yields "isc" and "C" yields "c".
  if (starts_with_is && out == "c") out = "isc";
  return out;
}

// The key must already be normalized, because the comparison is an exact byte comparison against
// an index sorted by key. A miss gives nullopt, and the caller picks the error text.
std::optional<std::string_view> find_alias(std::span<const ucd::Alias> index, std::string_view key) {
  auto it = std::lower_bound(index.begin(), index.end(), key,
                             [](const ucd::Alias& a, std::string_view k) { return a.key < k; });
  if (it == index.end() || it->key != key) return std::nullopt;
  return it->canonical;
}

// Expects a canonical name, not a normalized one: "Decimal_Number" can match where "decimalnumber"
// cannot. The pointer refers into the table itself, which lets script_extensions derive an index
// from it.
const ucd::NamedTable* find_table(std::span<const ucd::NamedTable> index, std::string_view name) {
  auto it = std::lower_bound(index.begin(), index.end(), name,
                             [](const ucd::NamedTable& t, std::string_view n) { return t.name < n; });
  if (it == index.end() || it->name != name) return nullptr;
  return &*it;
}

CharClass from_ranges(std::span<const ClassRange> ranges) {
  CharClass cls;
  cls.ranges.assign(ranges.begin(), ranges.end());
  return cls;
}

// Needs ascending, non-overlapping ranges. The range just before the first one starting above c is
// then the sole candidate. With A-Z and a-z, '[' (0x5B) lands on a-z, steps back to A-Z, and fails
// because 0x5A is below 0x5B.
bool in_ranges(std::span<const ClassRange> ranges, char32_t c) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                             [](char32_t v, const ClassRange& r) { return v < r.lo; });
  return it != ranges.begin() && std::prev(it)->hi >= c;
}

// A missing table yields an empty span instead of an error, which suits callers that pass fixed
// names; table_class is the variant that reports a miss.
std::span<const ClassRange> table_ranges(std::span<const ucd::NamedTable> index, std::string_view name) {
  const ucd::NamedTable* t = find_table(index, name);
  return t ? t->ranges : std::span<const ClassRange>{};
}

using ClassResult = std::expected<CharClass, std::string>;

ClassResult not_found(std::string_view what) { return std::unexpected(std::string(what)); }

ClassResult table_class(std::span<const ucd::NamedTable> index, std::string_view canonical) {
  const ucd::NamedTable* t = find_table(index, canonical);
  if (!t) return not_found(kValueNotFound);
  return from_ranges(t->ranges);
}

// The array is sized for Punctuation, the largest group with seven members. Shorter groups leave
// their trailing slots as empty views, which the code building the unions skips.
struct CategoryGroup {
  std::string_view name;
  std::array<std::string_view, 7> members;
};

// The general category groups, as unions of the basic categories. Other (C)
// has no surrogates: they are not characters.
constexpr CategoryGroup kCategoryGroups[] = {
    {"Cased_Letter", {"Lowercase_Letter", "Titlecase_Letter", "Uppercase_Letter"}},
    {"Letter",
     {"Lowercase_Letter", "Modifier_Letter", "Other_Letter", "Titlecase_Letter", "Uppercase_Letter"}},
    {"Mark", {"Enclosing_Mark", "Nonspacing_Mark", "Spacing_Mark"}},
    {"Number", {"Decimal_Number", "Letter_Number", "Other_Number"}},
    {"Other", {"Control", "Format", "Private_Use", "Unassigned"}},
    {"Punctuation",
     {"Close_Punctuation", "Connector_Punctuation", "Dash_Punctuation", "Final_Punctuation",
      "Initial_Punctuation", "Open_Punctuation", "Other_Punctuation"}},
    {"Separator", {"Line_Separator", "Paragraph_Separator", "Space_Separator"}},
    {"Symbol", {"Currency_Symbol", "Math_Symbol", "Modifier_Symbol", "Other_Symbol"}},
};

// These three names are answered before the alias table is consulted, and general_category builds
// their classes without looking up a table of the same name.
std::optional<std::string_view> canonical_general_category(std::string_view normalized) {
  if (normalized == "any") return "Any";
  if (normalized == "assigned") return "Assigned";
  if (normalized == "ascii") return "ASCII";
  return find_alias(ucd::general_category_values(), normalized);
}

ClassResult general_category(std::string_view canonical) {
  if (canonical == "Any") return CharClass{{{0, 0x10FFFF}}};
  if (canonical == "ASCII") return CharClass{{{0, 0x7F}}};
  if (canonical == "Assigned") {
    // Assigned is computed as the complement of the Unassigned table.
    CharClass cls = from_ranges(table_ranges(ucd::general_categories(), "Unassigned"));
    negate(cls);
    return cls;
  }
  // The groups are unions of several tables; each is formed once.
  static const std::vector<CharClass> groups = [] {
    std::vector<CharClass> out;
    for (const CategoryGroup& g : kCategoryGroups) {
      CharClass cls;
      for (std::string_view m : g.members) {
        if (!m.empty()) union_with(cls, from_ranges(table_ranges(ucd::general_categories(), m)));
      }
      // Groups are appended in the order of kCategoryGroups, since the lookup below uses one index
      // for both arrays.
      out.push_back(std::move(cls));
    }
    return out;
  }();
  for (std::size_t i = 0; i < std::size(kCategoryGroups); ++i) {
    if (kCategoryGroups[i].name == canonical) return groups[i];
  }
  // A name that is not a group is a basic category with a table of its own; if there is none, the
  // result is the value error.
  return table_class(ucd::general_categories(), canonical);
}

ClassResult script_extensions(std::string_view canonical) {
  const auto all = ucd::scripts();
  const ucd::NamedTable* t = find_table(all, canonical);
  if (!t) return not_found(kValueNotFound);
  // Extension entries refer to scripts by their position in ucd::scripts(), so the pointer
  // difference is the number to search for. The order of that table and the numbers in the entries
  // must stay in step.
  const auto index = static_cast<std::uint16_t>(t - all.data());
  // Characters not listed among the extensions have exactly their script.
  CharClass listed, extended;
  for (const ucd::ScriptExtension& e : ucd::script_extensions()) {
    listed.ranges.push_back({e.lo, e.hi});
    if (std::find(e.scripts.begin(), e.scripts.end(), index) != e.scripts.end()) {
      extended.ranges.push_back({e.lo, e.hi});
    }
  }
  canonicalize(listed);
  canonicalize(extended);
  CharClass cls = from_ranges(t->ranges);
  // The order matters. Removing the listed characters first drops those whose extension list omits
  // this script; the union then brings in those whose list names it, including ones whose own
  // script is another. Since extended is a part of listed, subtracting last would remove it again.
  subtract(cls, listed);
  union_with(cls, extended);
  return cls;
}

ClassResult age(std::string_view canonical) {
  // An age means "assigned in that version or before".
  CharClass cls;
  // The tables must run from the oldest version to the newest, because the union grows until the
  // wanted name is reached. The name is tested after the union so that the version's own
  // characters are included: asking for the third table returns the first three combined.
  for (const ucd::NamedTable& t : ucd::ages()) {
    union_with(cls, from_ranges(t.ranges));
    if (t.name == canonical) return cls;
  }
  return not_found(kValueNotFound);
}

// Takes a canonical property name but a normalized value; each branch resolves the value with the
// aliases of its own property, since one short value may mean different things in different
// properties.
ClassResult by_value(std::string_view property, std::string_view value) {
  auto lookup = [&](std::span<const ucd::Alias> values) { return find_alias(values, value); };
  if (property == "General_Category") {
    auto gc = canonical_general_category(value);
    return gc ? general_category(*gc) : not_found(kValueNotFound);
  }
  if (property == "Script" || property == "Script_Extensions") {
    auto sc = lookup(ucd::script_values());
    if (!sc) return not_found(kValueNotFound);
    return property == "Script" ? table_class(ucd::scripts(), *sc) : script_extensions(*sc);
  }
  if (property == "Age") {
    auto v = lookup(ucd::age_values());
    return v ? age(*v) : not_found(kValueNotFound);
  }
  // Holds functions instead of spans, so a single constexpr table can pair each property with its
  // aliases and its range tables, which are fetched for the matching row alone.
  struct Break {
    std::string_view property;
    std::span<const ucd::Alias> (*values)();
    std::span<const ucd::NamedTable> (*tables)();
  };
  static constexpr Break kBreaks[] = {
      {"Grapheme_Cluster_Break", ucd::grapheme_cluster_break_values, ucd::grapheme_cluster_breaks},
      {"Word_Break", ucd::word_break_values, ucd::word_breaks},
      {"Sentence_Break", ucd::sentence_break_values, ucd::sentence_breaks},
  };
  for (const Break& b : kBreaks) {
    if (b.property != property) continue;
    auto v = lookup(b.values());
    return v ? table_class(b.tables(), *v) : not_found(kValueNotFound);
  }
  // A real property, but not one a class can be queried by.
  return not_found(kValueNotFound);
}

ClassResult lone_name(std::string_view normalized) {
  // "cf", "sc" and "lc" also abbreviate the properties Case_Folding, Script
  // and Lowercase_Mapping; as classes they mean the general categories.
  if (normalized != "cf" && normalized != "sc" && normalized != "lc") {
    if (auto prop = find_alias(ucd::property_names(), normalized)) {
      const ucd::NamedTable* t = find_table(ucd::binary_properties(), *prop);
      // A name that resolves to a property without a binary table ends the search here; it does
      // not go on to the categories and scripts.
      if (!t) return not_found(kPropertyNotFound);
      return from_ranges(t->ranges);
    }
  }
  if (auto gc = canonical_general_category(normalized)) return general_category(*gc);
  if (auto sc = find_alias(ucd::script_values(), normalized)) return table_class(ucd::scripts(), *sc);
  return not_found(kPropertyNotFound);
}

}  // namespace

// The class is built on the first call and returned by reference, so callers share one object and
// must copy it before folding or negating.
const CharClass& perl_word_class() {
  static const CharClass cls = from_ranges(ucd::perl_word());
  return cls;
}

const CharClass& perl_digit_class() {
  static const CharClass cls = from_ranges(table_ranges(ucd::general_categories(), "Decimal_Number"));
  return cls;
}

const CharClass& perl_space_class() {
  static const CharClass cls = from_ranges(table_ranges(ucd::binary_properties(), "White_Space"));
  return cls;
}

// Searches the generated table directly, which avoids building the class object for a single test.
bool is_word_char(char32_t c) { return in_ranges(ucd::perl_word(), c); }

bool is_white_space(char32_t c) { return contains(perl_space_class(), c); }

bool is_alphabetic(char32_t c) {
  // The static keeps the result of the name lookup, so later calls pay for the range search alone.
  static const std::span<const ClassRange> alpha = table_ranges(ucd::binary_properties(), "Alphabetic");
  return in_ranges(alpha, c);
}

// Alphabetic is tested first and the three number categories after it, so a letter returns before
// those tables are touched.
bool is_alphanumeric(char32_t c) {
  if (is_alphabetic(c)) return true;
  static const std::span<const ClassRange> nd = table_ranges(ucd::general_categories(), "Decimal_Number");
  static const std::span<const ClassRange> nl = table_ranges(ucd::general_categories(), "Letter_Number");
  static const std::span<const ClassRange> no = table_ranges(ucd::general_categories(), "Other_Number");
  return in_ranges(nd, c) || in_ranges(nl, c) || in_ranges(no, c);
}

// An absent value and a present one are different queries: the first tries property, category and
// script in turn, the second requires a known property name. An unknown property and an unknown
// value give different error texts.
std::expected<CharClass, std::string> unicode_property(std::string_view name,
                                                       std::optional<std::string_view> value) {
  if (!value) return lone_name(normalize_property_name(name));
  auto prop = find_alias(ucd::property_names(), normalize_property_name(name));
  if (!prop) return not_found(kPropertyNotFound);
  return by_value(*prop, normalize_property_name(*value));
}

// Adds the case variants to cls in place and keeps what it already holds. Byte classes fold ASCII
// letters by arithmetic; other classes use the orbit table. The additions are collected apart, so
// the ranges being walked do not change during the loop.
void case_fold(CharClass& cls) {
  CharClass added;
  added.bytes = cls.bytes;
  if (cls.bytes) {
    for (const ClassRange& r : cls.ranges) {
      // Each range is clipped to one letter case and shifted to the other. For 'X' to 'c' (0x58 to
      // 0x63), the first pass clips to a-c and adds A-C, the second clips to X-Z and adds x-z. A
      // range without letters gives a above b and adds nothing.
      for (auto [lo, hi, shift] : {std::array<int, 3>{'a', 'z', -32}, std::array<int, 3>{'A', 'Z', 32}}) {
        const char32_t a = std::max<char32_t>(r.lo, static_cast<char32_t>(lo));
        const char32_t b = std::min<char32_t>(r.hi, static_cast<char32_t>(hi));
        if (a <= b) added.ranges.push_back({a + shift, b + shift});
      }
    }
  } else {
    std::vector<char32_t> members;
    const auto orbits = ucd::case_fold_orbits();
    auto it = orbits.begin();
    for (const ClassRange& r : cls.ranges) {
      // The iterator moves forward across all ranges, which requires them in ascending order. The
      // binary search starts from the current position and is skipped when the iterator already
      // stands at or beyond the range.
      if (it != orbits.end() && it->c < r.lo) {
        it = std::lower_bound(it, orbits.end(), r.lo,
                              [](const ucd::FoldOrbit& o, char32_t v) { return o.c < v; });
      }
      for (; it != orbits.end() && it->c <= r.hi; ++it) {
        for (char32_t m : it->others) {
          // A zero ends the list of partners, so the rest of the array is padding.
          if (m == 0) break;
          members.push_back(m);
        }
      }
    }
    if (members.empty()) return;
    if (members.size() <= 256) {
      std::sort(members.begin(), members.end());
    } else {
      // Large classes fold thousands of characters: a bitmap sorts them in
      // one pass.
      std::vector<std::uint64_t> bits(ucd::kCaseFoldLimit / 64);
      for (char32_t m : members) bits[m / 64] |= std::uint64_t{1} << (m % 64);
      members.clear();
      for (std::size_t w = 0; w < bits.size(); ++w) {
        // Clearing the lowest set bit on each turn yields the members in ascending order. With
        // bits 1 and 3 set in word 1, the results are 65 and 67.
        for (std::uint64_t word = bits[w]; word != 0; word &= word - 1) {
          members.push_back(static_cast<char32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(word))));
        }
      }
    }
    for (char32_t m : members) {
      // Joins sorted members into ranges and absorbs the duplicates that the sorting path may
      // leave: 65, 66, 66, 70 become 65-66 and 70-70.
      if (!added.ranges.empty() && added.ranges.back().hi + 1 >= m) {
        added.ranges.back().hi = std::max(added.ranges.back().hi, m);
      } else {
        added.ranges.push_back({m, m});
      }
    }
  }
  if (added.ranges.empty()) return;
  // Byte ranges can arrive out of order: a class of A-C and a-c adds a-c first and A-C second.
  // They are put in canonical form before the union.
  canonicalize(added);
  union_with(cls, added);
}

// An entry in the orbit table is itself the answer, because case_fold takes its partners from that
// same table. This applies to the Unicode folding, not to the ASCII arithmetic used for byte
// classes.
bool has_case_variants(char32_t c) {
  const auto orbits = ucd::case_fold_orbits();
  auto it = std::lower_bound(orbits.begin(), orbits.end(), c,
                             [](const ucd::FoldOrbit& o, char32_t v) { return o.c < v; });
  return it != orbits.end() && it->c == c;
}

}  // namespace pattern
