// The Unicode tables: the committed source is what the generator makes of
// the UCD, and the classes built from it contain exactly the characters
// ripgrep's classes contain.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "pattern/charclass.h"
#include "pattern/hir_build.h"
#include "pattern/parser.h"
#include "pattern/unicode.h"
#include "support/process.h"

namespace {

using pattern::CharClass;

CharClass class_of(const std::string& pattern) {
  auto tree = pattern::parse(pattern);
  EXPECT_TRUE(tree.has_value()) << pattern << ": " << tree.error();
  if (!tree) return {};
  const pattern::Hir& h = **tree;
  if (h.kind == pattern::Hir::Kind::Class) return h.cls;
  EXPECT_EQ(h.kind, pattern::Hir::Kind::Literal) << pattern;
  return {};
}

TEST(UnicodeTables, GeneratorReproducesCommittedSource) {
  testsupport::TempDir dir;
  const std::string src = VELGREP_SOURCE_DIR;
  auto r = testsupport::run_process({"python3", src + "/dev/gen-unicode-tables", "-o", dir / "out.cpp"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testsupport::read_file(dir / "out.cpp") ==
              testsupport::read_file(src + "/src/pattern/unicode_tables.cpp"))
      << "src/pattern/unicode_tables.cpp is stale: re-run dev/gen-unicode-tables";
}

// ripgrep 13 carries Unicode 14.0, so the haystack holds every character
// assigned by 14.0 and a sample of the unassigned and private-use ones, one
// per line; characters new in 15.0 are left out. Each query's class must
// select exactly the lines ripgrep selects with ^(?:query)$.
TEST(UnicodeTables, ClassesMatchRipgrepOnEveryCharacter) {
  const CharClass v14 = class_of(R"(\p{age=14.0})");
  const CharClass v15 = class_of(R"(\p{age=15.0})");
  std::vector<char32_t> cps;
  std::string text;
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    if (c == '\n' || (c >= 0xD800 && c <= 0xDFFF)) continue;
    const bool old = pattern::contains(v14, c);
    if (!old && (pattern::contains(v15, c) || c % 101 != 0)) continue;
    cps.push_back(c);
    core::append_utf8(text, c);
    text.push_back('\n');
  }
  testsupport::TempDir dir;
  testsupport::write_file(dir / "chars", text);

  struct Query {
    const char* pattern;
    std::set<char32_t> only_ours;  // property changes of old characters in 15.0
  };
  const Query queries[] = {
      {R"(\w)"}, {R"(\W)"}, {R"(\d)"}, {R"(\s)"}, {R"(\pL)"}, {R"(\p{Lu})"}, {R"((?i)\p{Lu})"},
      {R"((?i)\P{Lu})"}, {R"(\p{Greek})"}, {R"(\p{scx=Greek})"}, {R"(\p{Common})"}, {R"(\p{scx=Common})"},
      {R"(\p{Inherited})"}, {R"(\p{scx=Zinh})"}, {R"(\p{Arabic})"}, {R"(\p{scx=Arabic})"}, {R"(\p{scx=Deva})"},
      {R"(\p{Han})"}, {R"(\p{Assigned})"}, {R"(\p{Any})"}, {R"(\pC)"}, {R"(\p{Cn})"}, {R"(\p{Co})"},
      {R"(\p{cf})"}, {R"(\pN)"}, {R"(\pP)"}, {R"(\pS)"}, {R"(\pZ)"}, {R"(\pM)"},
      {R"(\p{Alphabetic})", {0x0C04, 0x0F82, 0x0F83, 0x11080, 0x11081}},
      {R"(\p{Emoji})"}, {R"(\p{Extended_Pictographic})"}, {R"(\p{Bidi_M})"}, {R"(\p{Grapheme_Link})"},
      {R"(\p{ID_Continue})"}, {R"(\p{Changes_When_Casemapped})"}, {R"(\p{space})"}, {R"(\p{age=3.0})"},
      {R"(\p{age=14.0})"}, {R"(\p{wb=ALetter})"}, {R"(\p{sb=Upper})"}, {R"(\p{gcb=Extend})"},
      {"(?i)[^k]"}, {"(?i)[[:^lower:]]"}, {"(?i)[[:upper:]]"}, {R"([\p{Greek}&&\p{Ll}])"},
      {"(?i)[a-z--k]"}, {R"([\w~~\pL])"}, {R"((?i)[\p{Lu}--\p{Latin}])"}, {"(?i)[^[:alpha:]]"},
      {"[^a-z]"}, {"(?i)s"}, {"(?i)\xC3\x9F"}, {"(?i)\xCE\xA3"}, {"(?i)[\xC3\x80-\xC3\xBF]"}, {"."},
  };
  for (const Query& q : queries) {
    const CharClass cls = class_of(q.pattern);
    std::vector<char> ours(cps.size()), theirs(cps.size());
    for (std::size_t i = 0; i < cps.size(); ++i) {
      ours[i] = pattern::contains(cls, cps[i]) && !q.only_ours.contains(cps[i]);
    }
    for (char32_t c : q.only_ours) {
      EXPECT_TRUE(pattern::contains(cls, c)) << q.pattern << " U+" << std::hex << static_cast<unsigned>(c);
    }
    auto r = testsupport::run_process(
        {"rg", "-n", "--no-heading", "-e", std::string("^(?:") + q.pattern + ")$", dir / "chars"});
    ASSERT_LE(r.status, 1) << q.pattern << ": " << r.err;
    for (std::size_t i = 0; i < r.out.size();) {
      const std::size_t colon = r.out.find(':', i);
      theirs[std::stoul(r.out.substr(i, colon - i)) - 1] = 1;
      i = r.out.find('\n', colon) + 1;
    }
    std::size_t differ = 0;
    char32_t first = 0;
    for (std::size_t i = 0; i < cps.size(); ++i) {
      if (ours[i] != theirs[i] && differ++ == 0) first = cps[i];
    }
    EXPECT_EQ(differ, 0u) << q.pattern << ": first difference at U+" << std::hex << static_cast<unsigned>(first);
  }
}

TEST(UnicodeTables, PropertyNamesResolveLikeRegexSyntax) {
  auto has = [](const std::string& p, char32_t c) { return pattern::contains(class_of(p), c); };
  // Loose matching: case, spaces, '_', '-' and a leading "is" are ignored.
  for (const char* p : {R"(\p{Greek})", R"(\p{isGreek})", R"(\p{ GREEK })", R"(\p{Is_Gr-eek})", R"(\p{sc=grek})"}) {
    EXPECT_TRUE(has(p, U'\u03B1')) << p;
  }
  // A lone name is a binary property first, then a category, then a script;
  // cf, sc and lc are categories although they also abbreviate properties.
  EXPECT_TRUE(has(R"(\p{Lower})", U'\u00AA'));  // Other_Lowercase, not a letter category
  EXPECT_TRUE(has(R"(\p{sc})", U'$'));
  EXPECT_TRUE(has(R"(\p{lc})", U'a'));
  EXPECT_FALSE(has(R"(\p{lc})", U'\u01BB'));  // Lo
  EXPECT_TRUE(has(R"(\p{cf})", U'\u00AD'));
  // Script is not Script_Extensions: U+0342 is Inherited with Greek among its extensions.
  EXPECT_FALSE(has(R"(\p{Greek})", U'\u0342'));
  EXPECT_TRUE(has(R"(\p{scx=Greek})", U'\u0342'));
  // != negates, as documented.
  EXPECT_FALSE(has(R"(\p{sc!=Greek})", U'\u03B1'));
  EXPECT_TRUE(has(R"(\p{sc!=Greek})", U'a'));
  EXPECT_TRUE(has(R"(\P{sc!=Greek})", U'\u03B1'));
  // An age is "assigned in that version or before".
  EXPECT_TRUE(has(R"(\p{age=1.1})", U'a'));
  EXPECT_TRUE(has(R"(\p{age=V6_0})", U'a'));
  EXPECT_FALSE(has(R"(\p{age=5.2})", U'\u20B9'));  // 6.0
  // The Perl word class: Alphabetic, marks, Nd, Pc, Join_Control; not other numbers.
  EXPECT_TRUE(pattern::is_word_char(U'\u0301'));
  EXPECT_TRUE(pattern::is_word_char(U'\u203F'));
  EXPECT_TRUE(pattern::is_word_char(U'\u200D'));
  EXPECT_FALSE(pattern::is_word_char(U'\u00B2'));
  EXPECT_FALSE(pattern::is_word_char(U'\u2160' + 0x100));  // U+2260 NOT EQUAL TO
  EXPECT_TRUE(pattern::is_word_char(U'\u2160'));            // ROMAN NUMERAL ONE: Nl and Alphabetic

  const std::pair<const char*, const char*> errors[] = {
      {R"(\p{Foo})", "Unicode property not found"},       {R"(\p{^Greek})", "Unicode property not found"},
      {R"(\p{Script})", "Unicode property not found"},    {R"(\p{isc})", "Unicode property not found"},
      {R"(\p{sc=Foo})", "Unicode property value not found"}, {R"(\p{Cs})", "Unicode property value not found"},
      {R"(\p{age=NA})", "Unicode property value not found"}, {R"(\p{Hrkt})", "Unicode property value not found"},
      {R"(\p{Block=Basic_Latin})", "Unicode property value not found"},
  };
  for (const auto& [p, message] : errors) {
    auto tree = pattern::parse(p);
    ASSERT_FALSE(tree.has_value()) << p;
    EXPECT_TRUE(tree.error().starts_with(message)) << p << ": " << tree.error();
  }
}

// Unicode 15.0 additions, which ripgrep 13 cannot check.
TEST(UnicodeTables, HoldUnicode15Additions) {
  const char32_t kawi_a = 0x11F04;         // KAWI LETTER A
  const char32_t nag_mundari_o = 0x1E4D0;  // NAG MUNDARI LETTER O
  const char32_t cyrillic_mod = 0x1E030;   // MODIFIER LETTER CYRILLIC SMALL A
  EXPECT_TRUE(pattern::is_word_char(kawi_a));
  EXPECT_TRUE(pattern::contains(class_of(R"(\p{Kawi})"), kawi_a));
  EXPECT_TRUE(pattern::contains(class_of(R"(\p{Nag_Mundari})"), nag_mundari_o));
  EXPECT_TRUE(pattern::contains(class_of(R"(\p{Cyrillic})"), cyrillic_mod));
  EXPECT_TRUE(pattern::contains(class_of(R"(\p{Lm})"), cyrillic_mod));
  EXPECT_TRUE(pattern::contains(class_of(R"(\p{age=15.0})"), kawi_a));
  EXPECT_FALSE(pattern::contains(class_of(R"(\p{age=14.0})"), kawi_a));
  EXPECT_FALSE(pattern::contains(class_of(R"(\p{Cn})"), kawi_a));
  EXPECT_TRUE(pattern::contains(class_of(R"(\p{Alphabetic})"), 0x11080));  // made Alphabetic in 15.0
}

TEST(CharClassAlgebra, SurrogatesAreNeverMembers) {
  CharClass all{{{0, 0x10FFFF}}};
  CharClass below{{{0, 0xD7FF}}};
  pattern::subtract(all, below);
  EXPECT_EQ(all.ranges, (std::vector<pattern::ClassRange>{{0xE000, 0x10FFFF}}));
  CharClass parts{{{0xE000, 0x10FFFF}, {0, 0xD7FF}}};
  pattern::canonicalize(parts);
  EXPECT_EQ(parts.ranges, (std::vector<pattern::ClassRange>{{0, 0x10FFFF}}));
  pattern::negate(parts);
  EXPECT_TRUE(parts.ranges.empty());
  EXPECT_FALSE(pattern::contains(CharClass{{{0, 0x10FFFF}}}, 0xD800));
  EXPECT_EQ(pattern::member_count(CharClass{{{0, 0x10FFFF}}}), 0x110000u - 0x800u);
  CharClass bytes{{{'a', 'a'}}, true};
  pattern::negate(bytes);
  EXPECT_EQ(bytes.ranges, (std::vector<pattern::ClassRange>{{0, 'a' - 1}, {'a' + 1, 0xFF}}));
}

}  // namespace
