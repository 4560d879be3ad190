// Parity with ripgrep: patterns over small haystacks, our per-line verdicts
// and match counts (line mode) and our spans (span mode) against what
// `rg --json` reports for the same file. Debian's ripgrep is 13 (regex 1.7,
// Unicode 14); the few places where it differs from the ripgrep 14 meaning
// we implement are listed with their reason and our expected answer.
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include "matcher/matcher.h"
#include "support/process.h"

namespace {

using matcher::LineMatch;
using matcher::Matcher;
using matcher::MatchOptions;
using matcher::Span;

struct Haystack {
  const char* name;
  std::string text;
};

// Every haystack ends with LF: ripgrep's printer drops an empty match at the
// end of an unterminated last line (see the documented cases below).
const std::vector<Haystack>& haystacks() {
  static const std::vector<Haystack> h = {
      {"code",
       "fn main() {\n"
       "    let foo_bar = 42;\n"
       "    println!(\"{}\", foo_bar); // foo\n"
       "}\n"
       "// TODO: fix FooBar and fooBAR\n"
       "\n"
       "\tindent\ttabs  \n"
       "foofoo foo.foo(foo) foo_ _foo\n"},
      {"unicode",
       "café naïve résumé CAFÉ\n"
       "Σίσυφος ΣΊΣΥΦΟΣ σίσυφοσ\n"
       "строка Строка СТРОКА\n"
       "日本語テキスト 日本\n"
       "x\xCC\x81y e\xCC\x81 \xCC\x81" "e\n"       // combining acute: a word character
       "Kelvin \xE2\x84\xAA k K kelvin\n"        // U+212A KELVIN SIGN
       "\xC5\xBF s S long \xC5\xBFs\n"           // U+017F LONG S
       "stra\xC3\x9F" "e STRASSE \xE1\xBA\x9E\n"  // ß, ẞ
       "a\xE2\x80\xBF" "b x\xE2\x80\x8Dy \xC2\xB2" "3 \xE2\x85\xB7 \xD9\xA3\n"  // ‿ ZWJ ² ⅷ ٣
       "\xE2\x80\x83" "wide" "\xE3\x80\x80" "space" "\xC2\xA0" "nbsp\n"},  // em space, ideographic space, nbsp
      {"crlf", "foo\r\nbar\r\n\r\nfoo bar\r\n  \r\nend\r\n"},
      {"blank", "\n\na\n\n b \n"},
  };
  return h;
}

// rg's answer: nothing when it rejects the pattern.
struct RgAnswer {
  std::vector<LineMatch> lines;
  std::vector<Span> spans;
};

std::optional<RgAnswer> run_rg(const std::string& pattern, const std::string& file,
                               const MatchOptions& opts) {
  std::vector<std::string> argv = {"rg", "--no-config", "--json"};
  if (opts.case_insensitive) argv.push_back("-i");
  if (opts.multiline) {
    argv.push_back("-U");
    argv.push_back("--multiline-dotall");
  }
  argv.insert(argv.end(), {"-e", pattern, file});
  auto r = testsupport::run_process(argv);
  if (r.status == 2) return std::nullopt;
  EXPECT_TRUE(r.status == 0 || r.status == 1) << pattern << ": " << r.err;
  RgAnswer answer;
  simdjson::dom::parser parser;
  std::size_t at = 0;
  while (at < r.out.size()) {
    std::size_t nl = r.out.find('\n', at);
    std::string line = r.out.substr(at, nl - at);
    at = nl == std::string::npos ? r.out.size() : nl + 1;
    simdjson::dom::element msg;
    if (parser.parse(line).get(msg) != simdjson::SUCCESS) continue;
    std::string_view type;
    if (msg["type"].get(type) != simdjson::SUCCESS || type != "match") continue;
    simdjson::dom::element data = msg["data"];
    std::uint64_t line_number = data["line_number"];
    std::uint64_t offset = data["absolute_offset"];
    simdjson::dom::array subs = data["submatches"];
    std::size_t count = 0;
    for (simdjson::dom::element sub : subs) {
      std::uint64_t s = sub["start"];
      std::uint64_t e = sub["end"];
      answer.spans.push_back({offset + s, offset + e});
      ++count;
    }
    answer.lines.push_back({line_number - 1, count});
  }
  return answer;
}

std::string str(const std::vector<LineMatch>& lines) {
  std::string s;
  for (const LineMatch& l : lines) s += fmt::format("{}:{} ", l.line + 1, l.count);
  return s;
}

std::string str(const std::vector<Span>& spans) {
  std::string s;
  for (const Span& sp : spans) s += fmt::format("[{},{}]", sp.start, sp.end);
  return s;
}

// Our answer in the same form, or "rejected".
std::string ours(const std::string& pattern, const std::string& text, const MatchOptions& opts) {
  auto m = Matcher::compile(pattern, opts);
  if (!m) return "rejected";
  if (opts.multiline) {
    auto spans = m->match_spans(text);
    return spans ? str(*spans) : "limit";
  }
  auto lines = m->match_lines(text);
  return lines ? str(*lines) : "limit";
}

class MatcherParity : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const Haystack& h : haystacks()) {
      testsupport::write_file(dir_ / h.name, h.text);
    }
  }

  // Compares our answer with rg's on every haystack.
  void check(const std::string& pattern, const MatchOptions& opts) {
    for (const Haystack& h : haystacks()) {
      auto rg = run_rg(pattern, dir_ / h.name, opts);
      std::string theirs = !rg ? "rejected" : opts.multiline ? str(rg->spans) : str(rg->lines);
      EXPECT_EQ(ours(pattern, h.text, opts), theirs)
          << "pattern " << pattern << (opts.case_insensitive ? " -i" : "")
          << (opts.multiline ? " -U" : "") << " on " << h.name;
    }
  }

  testsupport::TempDir dir_;
};

// Patterns an agent writes, and the corners of the syntax that change what
// matches: classes, Unicode, anchors at line ends, word boundaries around
// non-ASCII letters and marks, alternation, lazy and counted repetition,
// empty matches.
const std::vector<std::string> kLinePatterns = {
    // literals and alternations
    "foo", "foo_bar", "FooBar", "fn main", "Σίσυφος", "café", "日本", "foo|bar", "(foo|bar)+",
    "a|ab|abc", "fn|main|let", "foo.foo", "foo\\.foo", "\\(foo\\)", "x|", "|x",
    // classes
    "[a-z]+", "[^a-z ]+", "\\d+", "\\w+", "\\W+", "\\s+", "\\S+", "[[:alpha:]]+", "[[:punct:]]+",
    "[[:^alpha:]]", "\\p{Greek}+", "\\p{Lu}", "\\pL+", "\\p{Cyrillic}", "\\p{Han}+", "[\\w-]+",
    "[^\\w\\s]", "[a-z&&[^aeiou]]+", "[\\p{L}--\\p{Ll}]+", ".", ".+", "[.]", "[\\s\\S]", "\\D",
    "[\\d\\s]+", "\\P{L}+",
    // anchors
    "^", "$", "^$", "^\\s*$", "foo$", "^foo", "bar\\z", "^.*$", "r$", "\\s+$", "^\\s+",
    "(?-m)^fn", "(?-m)\\}$",
    // word boundaries
    "\\bfoo\\b", "\\b\\w+\\b", "\\bé", "é\\b", "\\b", "\\bs\\b", "\\b\\d+\\b", "foo\\b", "\\b_",
    "\\w+\\s*\\(", "[A-Z]\\w*Bar", "\\bk\\b", "\\bx", "y\\b", "\\b\\S+\\b", ".\\b",
    // repetition
    "o{2}", "o{1,2}", "\\w{3}", "a*", "(ab)*", ".*?;", "o+?", "\\w+?", "(a|b)*c", "o{2,}?",
    "(?:fo+)+", "f(o|oo)+", "\\w{2,3}?x", "x*",
    // empty
    "", "(?:)", "()", "(|a)+",
    // flags
    "(?i)foo", "(?i)σίσυφοσ", "(?i)ΣΊΣΥΦΟΣ", "(?i)k", "(?i)s", "(?i)ß", "(?i)ſ", "(?i)[a-z]+",
    "(?i)\\p{Lu}", "(?i)[^k]+", "(?i)straße", "(?s).", "(?x) f o o # comment", "(?U)o+",
    "(?U)o+?", "(?m)^", "a(?i)b|c", "(?i:F)oo", "(?i)КЕ|строка",
};

TEST_F(MatcherParity, LineModeAgreesWithRipgrep) {
  for (const std::string& p : kLinePatterns) check(p, {});
}

TEST_F(MatcherParity, CaseInsensitiveAgreesWithRipgrep) {
  for (const char* p :
       {"foo", "FOOBAR", "σίσυφος", "Σ", "k", "K", "s", "ß", "ſ", "Kelvin", "[a-z]+", "\\p{Lu}+",
        "[[:upper:]]+", "[^k]", "(?-i)Foo", "\\bfoo\\b", "straße", "café", "[A-Z]\\w*bar",
        "строка", "\\w+", "é\\b"}) {
    check(p, {.case_insensitive = true});
  }
}

TEST_F(MatcherParity, MultilineSpansAgreeWithRipgrep) {
  for (const char* p :
       {"foo\\nbar", "foo.*bar", "\\n", "\\n\\n", "\\r\\n", "(?s).+", "\\w+\\s+\\w+", "end\\z",
        "\\Afn", "^\\s*$", "^$", "^foo", "r$", ";\\s*\\n\\s*println", "\\bfoo\\b", "[^a]+", ".",
        "\\s+", "\\}\\n\\z", "(?-s).+", "a.*?b", "foo|\\n", "[\\n\\r]+", "\\n$", "^\\n"}) {
    check(p, {.multiline = true});
  }
  check("FOO\\nBAR", {.case_insensitive = true, .multiline = true});
}

// In line mode a line feed can never match: ripgrep rejects a literal one
// and we decline the same way; in span mode it matches.
TEST_F(MatcherParity, LineFeedLiteralIsRejectedInLineModeOnly) {
  for (const char* p : {"\\n", "a\\nb", "[\\n]", "\\x0A", "foo|\\n"}) {
    auto m = Matcher::compile(p, {});
    ASSERT_FALSE(m.has_value()) << p;
    EXPECT_EQ(m.error(), "regex compile failed: the literal '\"\\n\"' is not allowed in a regex");
    EXPECT_FALSE(run_rg(p, dir_ / "code", {}).has_value()) << p;
    EXPECT_TRUE(Matcher::compile(p, {.multiline = true}).has_value()) << p;
  }
}

// What ripgrep accepts and we decline: raw bytes of multi-byte characters
// and counts PCRE2 cannot express. Declining is always safe.
TEST_F(MatcherParity, DocumentedFallbacks) {
  for (const char* p : {"(?-u:\\xC3)", "(?-u:.)", "(?-u:[^a])", "a{70000}"}) {
    EXPECT_TRUE(run_rg(p, dir_ / "unicode", {}).has_value()) << p;
    auto m = Matcher::compile(p, {});
    ASSERT_FALSE(m.has_value()) << p;
    EXPECT_TRUE(m.error().starts_with("regex compile failed: ")) << m.error();
  }
  auto parse = Matcher::compile("(?=a)", {});
  ASSERT_FALSE(parse.has_value());
  EXPECT_TRUE(parse.error().starts_with("regex parse failed: ")) << parse.error();
}

// Where ripgrep 13 (regex 1.7, Unicode 14) and the ripgrep 14 meaning we
// implement (regex 1.10, Unicode 15) part, our answer is the 14 one.
TEST_F(MatcherParity, DocumentedDifferencesFromRipgrep13) {
  struct Case {
    const char* pattern;
    std::string text;
    MatchOptions opts;
    const char* expected;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"(?:|a)*", "aaa\n", {.multiline = true}, "[0,0][1,1][2,2][3,3]",
       "regex 1.9 changed empty loops: the empty branch wins each time; 1.7 gave [0,3]"},
      {"\\B", "éé\n", {.multiline = true}, "[2,2]",
       "regex 1.10 never lets \\B split a character; 1.7 also gave [3,3] [4,4]"},
      {"\\w+", "\xF0\x9E\x93\x90\xF0\x9E\x93\x91\n", {}, "1:1 ",
       "Nag Mundari letters are new in Unicode 15"},
      {"\\d", "\xF0\x91\xBD\x90\n", {}, "1:1 ", "Kawi digits are new in Unicode 15"},
      {"[a&&b]|x", "x\n", {}, "1:1 ", "regex-syntax 0.7 allows empty classes; 0.6 rejected them"},
      {"\\<foo\\>", "foo food\n", {}, "1:1 ", "\\< and \\> arrived in regex 1.10"},
      {"\\b{start}o", "oo o\n", {.multiline = true}, "[0,1][3,4]", "\\b{start} arrived in regex 1.10"},
      {"(?R)o$", "foo\r\n", {}, "1:1 ", "the CRLF flag arrived in regex 1.9"},
      // The CR is part of the line, so (?R) anchors also hold around it.
      {"(?R)^$", "a\r\n\r\n", {}, "1:1 2:2 ", "the CRLF flag arrived in regex 1.9"},
      // regex 1.7 loses the character before the search start when a word
      // boundary falls right there, which is where the search resumes after
      // a match; regex 1.10 looks behind the start.
      {"\\b.", " b \n", {}, "1:2 ", "regex 1.7 misses the boundary after 'b'"},
      {"\\Bo", "foo\n", {}, "1:2 ", "regex 1.7 misses the second 'o'"},
      {"\\B.\\B", "abcd\n", {}, "1:2 ", "regex 1.7 misses 'c'"},
  };
  for (const Case& c : cases) {
    testsupport::write_file(dir_ / "diff", c.text);
    auto rg = run_rg(c.pattern, dir_ / "diff", c.opts);
    std::string theirs = !rg ? "rejected" : c.opts.multiline ? str(rg->spans) : str(rg->lines);
    EXPECT_EQ(ours(c.pattern, c.text, c.opts), c.expected)
        << c.pattern << " (" << c.reason << "; ripgrep 13: " << theirs << ")";
  }
}

// ripgrep decides per line that "foo" on line 2 matches \Afoo, but counts
// its matches by searching again inside its whole read buffer, where \A holds
// only at the start: --count-matches says 0. Our lines are ripgrep's; our
// counts are per line, so the matcher tells callers that count not to trust
// them for such a pattern.
TEST_F(MatcherParity, StartAnchorLinesMatchButCountsAreRipgrepsBuffers) {
  testsupport::write_file(dir_ / "anchored", "x\nfoo\nfoo foo\n");
  for (const char* p : {"\\Afoo", "(?-m)^foo", "\\Afoo|zzz"}) {
    auto rg = run_rg(p, dir_ / "anchored", {});
    ASSERT_TRUE(rg.has_value());
    EXPECT_EQ(str(rg->lines), "2:0 3:0 ") << p;
    auto m = Matcher::compile(p, {});
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(str(*m->match_lines("x\nfoo\nfoo foo\n")), "2:1 3:1 ") << p;
    EXPECT_FALSE(m->counts_match_ripgrep()) << p;
    EXPECT_TRUE(Matcher::compile(p, {.multiline = true})->counts_match_ripgrep()) << p;
  }
  EXPECT_TRUE(Matcher::compile("foo\\z|^foo", {})->counts_match_ripgrep());
}

// ripgrep's printer drops an empty match at the very end of a last line that
// has no LF, yet still counts the line as matching (`rg --count-matches '$'`
// on "abc" says 0, `rg -c` says 1). We count the match. Only patterns that
// can match empty are affected, and those never reach the matcher in a
// search: they have no literal to index.
TEST_F(MatcherParity, EmptyMatchAtUnterminatedEndIsCounted) {
  testsupport::write_file(dir_ / "open", "abc");
  auto rg = run_rg("$", dir_ / "open", {});
  ASSERT_TRUE(rg.has_value());
  EXPECT_EQ(str(rg->lines), "1:0 ");
  EXPECT_EQ(ours("$", "abc", {}), "1:1 ");
}

}  // namespace
