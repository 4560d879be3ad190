// Which patterns the parser accepts, checked against ripgrep itself: `rg -U
// -e PATTERN` on an empty file exits 1 for a valid pattern and 2 for an
// invalid one (-U so that a literal line feed is not refused for ripgrep's
// own reasons).
//
// The ripgrep on this machine is Debian's 13, whose regex crate predates
// syntax that ripgrep 14 (our reference) accepts; those patterns are listed
// apart with the reason, and ripgrep 13 must still reject them, so the list
// cannot go stale silently.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pattern/parser.h"
#include "support/process.h"

namespace {

struct Case {
  const char* pattern;
  bool valid;
};

// Grouped by syntax element; each group holds the valid forms and the
// rejections that matter.
const Case kCases[] = {
    // Literals and escapes.
    {"abc", true}, {"]", true}, {"}", true}, {"&~-,:<>#", true},
    {R"(\a\f\t\n\r\v)", true}, {R"(\.\+\*\?\(\)\|\[\]\{\}\^\$\#\&\-\~\\)", true},
    {R"(\x41)", true}, {R"(\x4)", false}, {R"(\xG0)", false},
    {R"(\x{10FFFF})", true}, {R"(\x{110000})", false}, {R"(\x{D800})", false}, {R"(\x{})", false},
    {R"(\x{ 41 })", false}, {R"(\x{0000000041})", true}, {R"(\x{FFFFFFFFF})", false},
    {R"(\u0041)", true}, {R"(\u41)", false}, {R"(\uD800)", false},
    {R"(\U0001F600)", true}, {R"(\U{1F600})", true}, {R"(\U00110000)", false},
    {R"(\e)", false}, {R"(\Z)", false}, {R"(\G)", false}, {R"(\K)", false}, {R"(\Q)", false},
    {R"(\cA)", false}, {R"(\k<n>)", false}, {R"(\g1)", false}, {R"(\N)", false}, {R"(\h)", false},
    {R"(\R)", false}, {R"(\X)", false}, {R"(\C)", false}, {R"(\o{1})", false}, {"\\", false},
    {"\\\xC3\xA9", false},  // \é
    {R"(\1)", false}, {R"(\0)", false}, {R"(\9)", false},
    {"a\nb", true}, {"\xE2\x98\x83+", true},
    // Dot, anchors and word boundaries.
    {".", true}, {"^$", true}, {R"(\A\z)", true}, {R"(\b\B)", true},
    {R"(\b{foo})", false}, {R"(\b{start)", false}, {R"(\b{)", false},
    {R"(\b{3})", true}, {R"(\b{ 3})", true},
    // Perl, Unicode and ASCII classes.
    {R"(\d\s\w\D\S\W)", true}, {R"(\pL\PL\pN\pZ)", true}, {R"(\p{Greek})", true},
    {R"(\p{Script=Greek})", true}, {R"(\p{sc:Greek})", true}, {R"(\p{scx=Greek})", true},
    {R"(\p{gc=Lu})", true}, {R"(\p{Lu})", true}, {R"(\p{isGreek})", true}, {R"(\p{ greek })", true},
    {R"(\p{Is Greek})", true}, {R"(\p{ isGreek})", false},
    {R"(\p{^Greek})", false}, {R"(\p{L&})", false}, {R"(\p{Foo})", false}, {R"(\p{sc=Foo})", false},
    {R"(\p{Cs})", false}, {R"(\pX)", false}, {R"(\p{})", false}, {R"(\p)", false}, {R"(\p{Greek)", false},
    {R"(\p\d)", false}, {"\\p\xC3\xA9", false}, {R"(\p{Age=3.0})", true}, {R"(\p{age=V6_0})", true},
    {R"(\p{age=NA})", false}, {R"(\p{Assigned})", true}, {R"(\p{Any})", true}, {R"(\p{ASCII})", true},
    {R"(\p{gc=Any})", true}, {R"(\p{sc=Any})", false}, {R"(\p{Alphabetic})", true}, {R"(\p{Emoji})", true},
    {R"(\p{ExtPict})", true}, {R"(\p{Bidi_M})", true}, {R"(\p{Full_Composition_Exclusion})", false},
    {R"(\p{wb=ALetter})", true}, {R"(\p{sb=ATerm})", true}, {R"(\p{gcb=Extend})", true},
    {R"(\p{gcb=XX})", false}, {R"(\p{Greek!=x})", false}, {R"(\p{sc!=Greek})", true}, {R"(\p{cf})", true},
    {R"(\p{isc})", false}, {R"(\p{C})", true}, {R"(\p{Block=Basic_Latin})", false},
    {R"(\p{ccc=0})", false}, {R"(\p{Alphabetic=Yes})", false}, {R"(\p{Zzzz})", false},
    // Bracket classes.
    {"[abc]", true}, {"[^abc]", true}, {"[a-z0-9_]", true}, {"[]a]", true}, {"[^]a]", true},
    {"[-a]", true}, {"[--a]", true}, {"[a-]", true}, {"[a-b-c]", true}, {"[]", false}, {"[^]", false},
    {"[a", false}, {"[[:alpha:]]", true}, {"[[:^alpha:]]", true}, {"[[:foo:]]", true}, {"[:alpha:]", true},
    {"[[:alpha:]", false}, {"[z-a]", false}, {R"([a-\d])", false}, {R"([\w-a])", false}, {R"([\b])", false},
    {R"([\A])", false}, {R"([\z])", false}, {"[a-z&&[^aeiou]]", true}, {"[a-c--b]", true},
    {"[a-f~~c-h]", true}, {"[&]", true}, {"[~]", true}, {"[a&b]", true}, {R"([\[\]])", true},
    {"[[a]]", true}, {"[.^$|()*+?{}]", true}, {R"([\x{41}-\x{5A}])", true}, {R"([\p{Greek}\d])", true},
    {R"([\P{Greek}])", true}, {"[a-&&b]", false}, {"[A-[b]]", true}, {"[a-[b]]", false},
    // Repetition.
    {"a*", true}, {"a+", true}, {"a?", true}, {"a*?", true}, {"a+?", true}, {"a??", true}, {"a{2}", true},
    {"a{2,}", true}, {"a{2,3}", true}, {"a{2,3}?", true}, {"a{ 2 , 3 }", true}, {"a{007}", true},
    {"a{,3}", false}, {"a{}", false}, {"a{x}", false}, {"a{", false}, {"a{2,3", false}, {"a{2,1}", false},
    {"a{1 0}", false}, {"a{4294967296}", false}, {"a**", true}, {"a+*", true}, {"a*??", true},
    {"x{2}{3}", true}, {"*a", false}, {"a|*", false}, {"(*)", false}, {"(?i)*", false}, {"((?i))*", true},
    {"{2}", false}, {"^*", true}, {R"(\b+)", true}, {"$+", true}, {"a{1000}", true},
    // Groups and flags.
    {"(a)", true}, {"(?:a)", true}, {"(?P<name>a)", true}, {"(?P<n>a)(?P<n>b)", false}, {"(?P<>a)", false},
    {"(?P<1a>a)", false}, {"(?P<n", false}, {"(?P<a.b[0]>x)", true}, {"(a", false}, {"a)", false},
    {"(?i:", false}, {"(?i", false}, {"(?", false}, {"(?i)a", true}, {"(?i-m:a)", true},
    {"(?ismUux)a", true}, {"(?ii)", false}, {"(?i-i)", false}, {"(?--i)", false}, {"(?i-)", false},
    {"(?-)", false}, {"(?)", false}, {"(?a)", false}, {"(?P=n)", false}, {"(?#c)", false}, {"(?>a)", false},
    {"(?|a)", false}, {"(?'n'a)", false}, {"(?=a)", false}, {"(?!a)", false}, {"(?<=a)", false},
    {"(?<!a)", false}, {"()", true}, {"(|)", true}, {"|", true}, {"a||b", true}, {"(?:)", true},
    {"a(?i)b|c", true}, {"(?i)|a", true},
    // Verbose mode.
    {"(?x) a b c # comment", true}, {"(?x)[ a ]", true}, {R"((?x)a\ b)", true}, {R"((?x)\x{ 4 1 })", true},
    {R"((?x)\x4 1)", true}, {"(?x)( ?:a)", true}, {"(?x)a{ 2 }", true}, {"(?x)a{1 0}", true},
    {"(?x)(?i x)", false}, {"(?x)[a#]", false}, {"(?x)a* ?", true}, {"(?x:a b)c d", true},
    {"(?x)\xE3\x80\x80" "a", true},  // U+3000 is whitespace too
    // Byte mode.
    {R"((?-u)\xFF)", true}, {R"((?-u:\W))", true}, {"(?-u).", true}, {R"((?-u)\pL)", false},
    {"(?-u)[\xC3\xA9]", false}, {R"((?-u)[\xFF])", true}, {R"((?-u)[\x{FF}])", false},
};

// Accepted by ripgrep 14's syntax, rejected by Debian's ripgrep 13.
struct Newer {
  const char* pattern;
  const char* reason;
};

const Newer kNewer[] = {
    {R"(\/)", "any ASCII punctuation may be escaped (regex 1.8)"},
    {R"(\ )", "any ASCII punctuation may be escaped (regex 1.8)"},
    {R"(\_)", "any ASCII punctuation may be escaped (regex 1.8)"},
    {R"(\@\%)", "any ASCII punctuation may be escaped (regex 1.8)"},
    {"(?<name>a)", "(?<name>...) groups (regex 1.8)"},
    {"(?P<\xCE\xB4>x)", "Unicode group names (regex 1.8)"},
    {"[a&&b]", "empty classes allowed (regex 1.8)"},
    {"[&&]", "empty classes allowed (regex 1.8)"},
    {R"(\p{sc})", "sc is the Currency_Symbol category, not the Script property (regex 1.8)"},
    {R"(\p{lc})", "lc is the Cased_Letter category (regex 1.8)"},
    {R"(\p{LC})", "Cased_Letter fixed (regex 1.8)"},
    {"(?R)a", "the CRLF flag R (regex 1.9)"},
    {"(?ismUuxR)a", "the CRLF flag R (regex 1.9)"},
    {R"(\<\>)", "start and end of word (regex 1.10)"},
    {R"(\b{start}\b{end})", "special word boundaries (regex 1.10)"},
    {R"(\b{start-half}\b{end-half})", "special word boundaries (regex 1.10)"},
    {"(?-u:\xE2\x98\x83)", "non-ASCII literal in byte mode (regex 1.10.1)"},
    {R"(\p{Kawi})", "script new in Unicode 15 (ripgrep 13 has Unicode 14)"},
    {R"(\p{age=15.0})", "age new in Unicode 15"},
};

// 0 when ripgrep rejects the pattern, 1 when it accepts it.
int ripgrep_accepts(const std::string& pattern, const std::string& empty_file) {
  auto r = testsupport::run_process({"rg", "-U", "-e", pattern, empty_file});
  EXPECT_TRUE(r.status == 1 || r.status == 2) << pattern << ": rg exited " << r.status << "\n" << r.err;
  return r.status == 1 ? 1 : 0;
}

class ParserAcceptance : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::write_file(dir_ / "empty", ""); }
  testsupport::TempDir dir_;
};

TEST_F(ParserAcceptance, AcceptsExactlyWhatRipgrepAccepts) {
  for (const Case& c : kCases) {
    const auto parsed = pattern::parse(c.pattern);
    EXPECT_EQ(parsed.has_value(), c.valid)
        << "pattern " << c.pattern << ": " << (parsed ? "accepted" : parsed.error());
    EXPECT_EQ(ripgrep_accepts(c.pattern, dir_ / "empty"), c.valid ? 1 : 0) << "rg on " << c.pattern;
  }
}

TEST_F(ParserAcceptance, AcceptsNewerSyntaxThatRipgrep13Rejects) {
  for (const Newer& n : kNewer) {
    const auto parsed = pattern::parse(n.pattern);
    EXPECT_TRUE(parsed.has_value()) << n.pattern << " (" << n.reason << "): " << parsed.error();
    EXPECT_EQ(ripgrep_accepts(n.pattern, dir_ / "empty"), 0) << n.pattern << " now accepted by rg";
  }
}

// Nesting is counted as regex-syntax counts it: 250 nested groups around a
// literal are fine, but a concatenation inside the innermost one is a 251st
// level; likewise for repetitions, brackets and class operators.
TEST_F(ParserAcceptance, NestingLimitMatchesRipgrep) {
  auto rep = [](std::size_t n, const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::vector<std::string> patterns = {
      rep(250, "(") + "a" + rep(250, ")"),       rep(251, "(") + "a" + rep(251, ")"),
      rep(250, "(") + "ab" + rep(250, ")"),      rep(249, "(") + "ab" + rep(249, ")"),
      "a" + rep(250, "*"),                       "a" + rep(251, "*"),
      rep(250, "[") + "a" + rep(250, "]"),       rep(251, "[") + "a" + rep(251, "]"),
      rep(249, "[") + "ab" + rep(249, "]"),      rep(250, "[") + "ab" + rep(250, "]"),
      rep(248, "(") + "a|b" + rep(248, ")") + "x", rep(249, "(") + "a|b" + rep(249, ")") + "x",
      rep(247, "(") + "[ab&&b]" + rep(247, ")"), rep(248, "(") + "[ab&&b]" + rep(248, ")"),
  };
  for (const std::string& p : patterns) {
    const bool ours = pattern::parse(p).has_value();
    EXPECT_EQ(ours ? 1 : 0, ripgrep_accepts(p, dir_ / "empty")) << p;
  }
  // A `(?flags)` item is an item of its concatenation. (ripgrep 13 cannot
  // judge this one: it prints the parsed tree and parses the text again, and
  // the folded class prints as a bracket class, two levels deeper.)
  EXPECT_TRUE(pattern::parse(rep(249, "(") + "(?i)a" + rep(249, ")")).has_value());
  EXPECT_FALSE(pattern::parse(rep(250, "(") + "(?i)a" + rep(250, ")")).has_value());
}

}  // namespace
