// The generated Unicode 15.0 tables (unicode_tables.cpp, written by
// dev/gen-unicode-tables). Only unicode.cpp reads them.
//
// Every class is a sorted list of disjoint, non-adjacent closed ranges without
// surrogates. Every index is sorted by name; alias names are normalized as
// UAX44-LM3 says (see normalize_property_name in unicode.cpp) and map to the
// long name of the property or value, which names the tables.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "pattern/hir.h"

namespace pattern::ucd {

struct NamedTable {
  std::string_view name;
  std::span<const ClassRange> ranges;
};

struct Alias {
  std::string_view key;        // normalized
  std::string_view canonical;  // long name
};

// Characters whose Script_Extensions differ from {their Script}: their
// extensions, as indices into scripts().
struct ScriptExtension {
  char32_t lo;
  char32_t hi;
  std::span<const std::uint16_t> scripts;
};

// A character with case variants and the other members of its simple case
// folding orbit (unused slots are 0). Sorted by `c`. Every member is below
// kCaseFoldLimit (the generator checks it).
inline constexpr char32_t kCaseFoldLimit = 0x20000;

struct FoldOrbit {
  char32_t c;
  std::array<char32_t, 3> others;
};

// General categories: only the basic ones (Lu, Ll, ..., Cn; no Cs), by long name.
std::span<const NamedTable> general_categories();
std::span<const NamedTable> scripts();
std::span<const ScriptExtension> script_extensions();
// Binary properties: PropList, DerivedCoreProperties, emoji-data, Bidi_Mirrored.
std::span<const NamedTable> binary_properties();
// Characters first assigned in each version, oldest first (not sorted by name).
std::span<const NamedTable> ages();
std::span<const NamedTable> grapheme_cluster_breaks();
std::span<const NamedTable> word_breaks();
std::span<const NamedTable> sentence_breaks();
std::span<const FoldOrbit> case_fold_orbits();
// Alphabetic + Mark + Decimal_Number + Connector_Punctuation + Join_Control.
std::span<const ClassRange> perl_word();

// Normalized alias -> long name, for every property and for the values of the
// properties a class can be queried by.
std::span<const Alias> property_names();
std::span<const Alias> general_category_values();
std::span<const Alias> script_values();
std::span<const Alias> age_values();
std::span<const Alias> grapheme_cluster_break_values();
std::span<const Alias> word_break_values();
std::span<const Alias> sentence_break_values();

}  // namespace pattern::ucd
