// The matcher on hand-built trees: iteration rules, line mode, word
// assertions, class forms, limits and declines. Parity with ripgrep on parsed
// patterns is in matcher_parity_test.cpp.
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pattern/unicode.h"
#include "matcher/matcher.h"

#include "core/utf8.h"
#include "matcher/class.h"
#include "matcher/tree.h"

namespace {

using namespace matcher_test;
using matcher::LineMatch;
using matcher::MatchFailure;
using matcher::Matcher;
using matcher::Span;
using matcher::detail::complement;
using matcher::detail::scalar_set;

using Tree = std::function<HirPtr()>;

Matcher compiled(const Hir& h, bool multiline) {
  auto m = Matcher::from_hir(h, {.multiline = multiline});
  if (!m) ADD_FAILURE() << m.error();
  return std::move(m.value());
}

std::vector<Span> spans_of(const Hir& h, std::string_view text, bool multiline = true) {
  auto r = compiled(h, multiline).match_spans(text);
  EXPECT_TRUE(r.has_value());
  return r.value_or(std::vector<Span>{});
}

CharClass set_of(std::initializer_list<ClassRange> ranges) {
  CharClass c;
  c.ranges = ranges;
  return scalar_set(c);
}

CharClass union_of(const CharClass& a, const CharClass& b) {
  CharClass c = a;
  c.ranges.insert(c.ranges.end(), b.ranges.begin(), b.ranges.end());
  return scalar_set(c);
}

HirPtr word() { return cls(pattern::perl_word_class()); }

std::string str(const std::vector<Span>& spans) {
  std::string s;
  for (const Span& sp : spans) s += fmt::format("[{},{}]", sp.start, sp.end);
  return s;
}

std::string str(const std::vector<LineMatch>& lines) {
  std::string s;
  for (const LineMatch& l : lines) s += fmt::format("{}:{} ", l.line, l.count);
  return s;
}

// Expected spans are ripgrep's (`rg --json` on the text as one terminated
// line), except where noted.
TEST(MatcherIteration, FollowsRipgrepForEmptyAndNonEmptyMatches) {
  struct Case {
    const char* name;
    Tree tree;
    std::string text;
    std::string spans;
  };
  const std::vector<Case> cases = {
      {"empty", [] { return empty(); }, "abc", "[0,0][1,1][2,2][3,3]"},
      // ripgrep searches bytes: empty matches fall inside characters too.
      {"empty", [] { return empty(); }, "éx", "[0,0][1,1][2,2][3,3]"},
      {"empty", [] { return empty(); }, "💩", "[0,0][1,1][2,2][3,3][4,4]"},
      {"a*", [] { return star(lit("a")); }, "baaa", "[0,0][1,4]"},
      {"a*", [] { return star(lit("a")); }, "éx", "[0,0][1,1][2,2][3,3]"},
      {"x*", [] { return star(lit("x")); }, "💩x", "[0,0][1,1][2,2][3,3][4,5]"},
      {"a*?", [] { return rep(lit("a"), 0, std::nullopt, false); }, "aa", "[0,0][1,1][2,2]"},
      {"\\b", [] { return look(Look::WordUnicode); }, "ab cd", "[0,0][2,2][3,3][5,5]"},
      {"\\b", [] { return look(Look::WordUnicode); }, "é é", "[0,0][2,2][3,3][5,5]"},
      {"\\b", [] { return look(Look::WordUnicode); }, "ab", "[0,0][2,2]"},
      {"\\B", [] { return look(Look::WordUnicodeNegate); }, "ab cd", "[1,1][4,4]"},
      {"\\B", [] { return look(Look::WordUnicodeNegate); }, "éx", "[2,2]"},
      // ripgrep 13 (regex 1.7) also reports [3,3], inside the second
      // character, and [4,4]; regex 1.10 refuses \B on a split character.
      {"\\B", [] { return look(Look::WordUnicodeNegate); }, "éé", "[2,2]"},
      {"(?-u:\\B)", [] { return look(Look::WordAsciiNegate); }, "éx", "[0,0][1,1]"},
      {"(?-u:\\b)", [] { return look(Look::WordAscii); }, "éx", "[2,2][3,3]"},
      {"\\<", [] { return look(Look::WordStartUnicode); }, "ab cd", "[0,0][3,3]"},
      {"\\>", [] { return look(Look::WordEndUnicode); }, "ab cd", "[2,2][5,5]"},
      {"b|", [] { return alt(lit("b"), empty()); }, "abc", "[0,0][1,2][3,3]"},
      {"|b", [] { return alt(empty(), lit("b")); }, "abc", "[0,0][1,1][2,2][3,3]"},
      {"abc|.*?", [] { return alt(lit("abc"), rep(cls({{0, 0x10FFFF}}), 0, std::nullopt, false)); },
       "abczzz", "[0,3][4,4][5,5][6,6]"},
      // regex 1.9 changed empty loops: ripgrep 13 gives [0,3].
      {"(?:|a)*", [] { return star(alt(empty(), lit("a"))); }, "aaa", "[0,0][1,1][2,2][3,3]"},
      {"x*$", [] { return cat(star(lit("x")), look(Look::EndLF)); }, "éx", "[2,3]"},
      {"(?m)^", [] { return look(Look::StartLF); }, "a\nb", "[0,0][2,2]"},
      // After a final LF there is no line to match on.
      {"(?m)^", [] { return look(Look::StartLF); }, "a\n", "[0,0]"},
      {"(?m)$", [] { return look(Look::EndLF); }, "a\nb\n", "[1,1][3,3]"},
      {"empty", [] { return empty(); }, "", ""},
      {"\\A\\z", [] { return cat(look(Look::Start), look(Look::End)); }, "\n", ""},
      {"(?mR)^", [] { return look(Look::StartCRLF); }, "a\r\nb", "[0,0][3,3]"},
      {"(?mR)$", [] { return look(Look::EndCRLF); }, "a\r\nb", "[1,1][4,4]"},
      {"[]", [] { return cls(CharClass{}); }, "ab", ""},
      {"[]*", [] { return star(cls(CharClass{})); }, "ab", "[0,0][1,1][2,2]"},
      {"^*", [] { return star(look(Look::StartLF)); }, "ab", "[0,0][1,1][2,2]"},
      {"\\b+", [] { return plus(look(Look::WordUnicode)); }, "ab", "[0,0][2,2]"},
      {"\\b{2,5}a", [] { return cat(rep(look(Look::WordUnicode), 2, 5), lit("a")); }, "aa a",
       "[0,1][3,4]"},
      {"(?:ab){2}", [] { return rep(lit("ab"), 2, 2); }, "abababab", "[0,4][4,8]"},
      {"a{2,}?", [] { return rep(lit("a"), 2, std::nullopt, false); }, "aaaaa", "[0,2][2,4]"},
  };
  for (const Case& c : cases) {
    auto tree = c.tree();
    EXPECT_EQ(str(spans_of(*tree, c.text)), c.spans) << c.name << " over " << c.text;
  }
}

TEST(MatcherLineMode, MatchesEachLineAsItsOwnHaystack) {
  struct Case {
    const char* name;
    Tree tree;
    std::string text;
    std::string lines;
  };
  const std::vector<Case> cases = {
      // A CR before the LF belongs to the line.
      {"foo$", [] { return cat(lit("foo"), look(Look::EndLF)); }, "foo\r\nfoo\nxfoo", "1:1 2:1 "},
      {"\\Afoo", [] { return cat(look(Look::Start), lit("foo")); }, "foo\nfoo foo\n", "0:1 1:1 "},
      {"foo\\z", [] { return cat(lit("foo"), look(Look::End)); }, "foo\nfoo\r\n", "0:1 "},
      // A final LF starts no line; an empty text has none.
      {"^", [] { return look(Look::StartLF); }, "a\n\nb\n", "0:1 1:1 2:1 "},
      {"^", [] { return look(Look::StartLF); }, "", ""},
      {"^", [] { return look(Look::StartLF); }, "\n", "0:1 "},
      {"empty", [] { return empty(); }, "ab\n\nc", "0:3 1:1 2:2 "},
      {"[^a] never takes the LF", [] { return cls(complement(set_of({{'a', 'a'}}))); }, "ab\nb",
       "0:1 1:1 "},
      {"(?s).", [] { return cls({{0, 0x10FFFF}}); }, "a\r\n\nb", "0:2 2:1 "},
      {"(?mR)$", [] { return look(Look::EndCRLF); }, "a\r\nb", "0:2 1:1 "},
      {"(?mR)^", [] { return look(Look::StartCRLF); }, "a\r\nb", "0:2 1:1 "},
      {"\\bb", [] { return cat(look(Look::WordUnicode), lit("b")); }, "a\nb\nab", "1:1 "},
      {"b\\b", [] { return cat(lit("b"), look(Look::WordUnicode)); }, "b\nba\n", "0:1 "},
      {"\\Bb", [] { return cat(look(Look::WordUnicodeNegate), lit("b")); }, "a\nb\nab", "2:1 "},
      {"several per line", [] { return lit("ab"); }, "abab ab\nxx\nab", "0:3 2:1 "},
  };
  for (const Case& c : cases) {
    auto tree = c.tree();
    auto lines = compiled(*tree, false).match_lines(c.text);
    ASSERT_TRUE(lines.has_value()) << c.name;
    EXPECT_EQ(str(*lines), c.lines) << c.name << " over " << fmt::format("{:?}", c.text);
  }
}

TEST(MatcherLineMode, LineFeedIsNeverMatchable) {
  const std::string expected = "regex compile failed: the literal '\"\\n\"' is not allowed in a regex";
  for (Tree tree : std::vector<Tree>{[] { return lit("a\nb"); }, [] { return cls({{'\n', '\n'}}); },
                                     [] { return alt(lit("x"), cat(lit("y"), lit("\n"))); }}) {
    auto h = tree();
    auto line = Matcher::from_hir(*h, {.multiline = false});
    ASSERT_FALSE(line.has_value());
    EXPECT_EQ(line.error(), expected);
    // Span mode matches it.
    EXPECT_TRUE(Matcher::from_hir(*h, {.multiline = true}).has_value());
  }
  auto h = cls({{'\n', '\n'}, {'a', 'a'}});
  auto lines = compiled(*h, false).match_lines("a\n\na\n");
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(str(*lines), "0:1 2:1 ");
}

// A random text over characters that exercise every assertion: word and
// non-word, ASCII and not, a combining mark (a word character), CR and LF.
std::string random_text(std::mt19937& rng, int max_len) {
  static const std::vector<std::string> pieces = {
      "a", "b", "ab", " ", "\r", "\n", "\n", "é", "_", "1", "\xCC\x81", "ǅ", "-", "💩"};
  std::uniform_int_distribution<int> len(0, max_len);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::string s;
  for (int n = len(rng); n > 0; --n) s += pieces[pick(rng)];
  return s;
}

// Line mode searches the whole text at once; it must give what matching
// every line on its own gives.
TEST(MatcherLineMode, WholeTextSearchEqualsLineByLine) {
  const std::vector<std::pair<const char*, Tree>> trees = {
      {"^", [] { return look(Look::StartLF); }},
      {"$", [] { return look(Look::EndLF); }},
      {"\\A", [] { return look(Look::Start); }},
      {"\\z", [] { return look(Look::End); }},
      {"(?mR)^", [] { return look(Look::StartCRLF); }},
      {"(?mR)$", [] { return look(Look::EndCRLF); }},
      {"\\b", [] { return look(Look::WordUnicode); }},
      {"\\B", [] { return look(Look::WordUnicodeNegate); }},
      {"\\<", [] { return look(Look::WordStartUnicode); }},
      {"\\>", [] { return look(Look::WordEndUnicode); }},
      {"\\b{start-half}", [] { return look(Look::WordStartHalfUnicode); }},
      {"\\b{end-half}", [] { return look(Look::WordEndHalfUnicode); }},
      {"(?-u:\\B)", [] { return look(Look::WordAsciiNegate); }},
      {"empty", [] { return empty(); }},
      {"a*", [] { return star(lit("a")); }},
      {"^a*$", [] { return cat(look(Look::StartLF), star(lit("a")), look(Look::EndLF)); }},
      {"\\Ab*\\z", [] { return cat(look(Look::Start), star(lit("b")), look(Look::End)); }},
      {"\\bab\\b", [] { return cat(look(Look::WordUnicode), lit("ab"), look(Look::WordUnicode)); }},
      {"\\w+", [] { return plus(word()); }},
      {"(?:\\r|b)+$", [] { return cat(plus(alt(lit("\r"), lit("b"))), look(Look::EndLF)); }},
      {"(?s).", [] { return cls({{0, 0x10FFFF}}); }},
      {"[^a]*", [] { return star(cls(complement(set_of({{'a', 'a'}})))); }},
      {"b\\r", [] { return lit("b\r"); }},
      {"(?:ab)+$", [] { return cat(plus(lit("ab")), look(Look::EndLF)); }},
      {"\\Aab|\\bab",
       [] { return cat(alt(look(Look::Start), look(Look::WordUnicode)), lit("ab")); }},
      // Matches that hold fixed text but do not start with it take the path
      // that searches only the lines holding it.
      {"[ab]*ab", [] { return cat(star(cls({{'a', 'b'}})), lit("ab")); }},
      {"\\w?b\\r", [] { return cat(rep(word(), 0, 1), lit("b\r")); }},
      {"[aé]ab\\b$", [] {
         return cat(cls({{'a', 'a'}, {0xE9, 0xE9}}), lit("ab"), look(Look::WordUnicode),
                    look(Look::EndLF));
       }},
  };
  std::mt19937 rng(12345);
  for (const auto& [name, tree] : trees) {
    auto h = tree();
    Matcher m = compiled(*h, false);
    for (int i = 0; i < 300; ++i) {
      std::string text = random_text(rng, 12);
      std::vector<LineMatch> expected;
      std::size_t start = 0;
      for (std::size_t line = 0; start < text.size(); ++line) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // The line alone, terminated (an unterminated empty text has no line).
        auto spans = m.match_spans(text.substr(start, end - start) + "\n");
        ASSERT_TRUE(spans.has_value());
        if (!spans->empty()) expected.push_back({line, spans->size()});
        start = end + 1;
      }
      auto got = m.match_lines(text);
      ASSERT_TRUE(got.has_value());
      ASSERT_EQ(str(*got), str(expected)) << name << " over " << fmt::format("{:?}", text);
    }
  }
}

// The same tree with every assertion inside a capture, where no neighbour
// is seen and the translation writes it in full.
HirPtr whole_assertions(HirPtr h) {
  if (h->kind == Hir::Kind::Look) return cap(std::move(h));
  for (auto& s : h->subs) s = whole_assertions(std::move(s));
  return h;
}

// Inside a concatenation a word assertion is shortened when a neighbour
// settles one side; the shortened form must match exactly what the full form
// matches.
TEST(MatcherWordAssertions, ShortenedFormsAreExact) {
  constexpr Look b = Look::WordUnicode;
  constexpr Look nb = Look::WordUnicodeNegate;
  const std::vector<std::pair<const char*, Tree>> trees = {
      {"\\bab\\b", [] { return cat(look(b), lit("ab"), look(b)); }},
      {"\\Bb\\B", [] { return cat(look(nb), lit("b"), look(nb)); }},
      {"\\b\\w+\\b", [] { return cat(look(b), plus(word()), look(b)); }},
      {"\\b-\\b", [] { return cat(look(b), lit("-"), look(b)); }},
      {"\\<(é|a)\\>", [] {
         return cat(look(Look::WordStartUnicode), cap(alt(lit("é"), lit("a"))),
                    look(Look::WordEndUnicode));
       }},
      {"a\\b\\b-", [] { return cat(lit("a"), look(b), look(b), lit("-")); }},
      {"a\\bb (never)", [] { return cat(lit("a"), look(b), lit("b")); }},
      {"\\b{start-half}ab", [] { return cat(look(Look::WordStartHalfUnicode), lit("ab")); }},
      {"a+\\b{end-half}", [] { return cat(plus(lit("a")), look(Look::WordEndHalfUnicode)); }},
      {"(?-u:\\b)é", [] { return cat(look(Look::WordAscii), lit("é")); }},
      {"\\b[a-]", [] { return cat(look(b), cls({{'-', '-'}, {'a', 'a'}})); }},
      {"\\b(?:\\u0301)", [] { return cat(look(b), lit("\xCC\x81")); }},
  };
  std::mt19937 rng(777);
  for (const auto& [name, tree] : trees) {
    auto shortened = tree();
    auto whole = whole_assertions(tree());
    Matcher x = compiled(*shortened, true);
    Matcher y = compiled(*whole, true);
    for (int i = 0; i < 400; ++i) {
      std::string text = random_text(rng, 10);
      auto got = x.match_spans(text);
      auto want = y.match_spans(text);
      ASSERT_TRUE(got && want);
      ASSERT_EQ(str(*got), str(*want)) << name << " over " << fmt::format("{:?}", text);
    }
  }
}

// Every scalar value once, so one search shows exactly which a class takes.
const std::string& all_scalars() {
  static const std::string text = [] {
    std::string s;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      core::append_utf8(s, c);
    }
    return s;
  }();
  return text;
}

char32_t decode_at(const std::string& s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return b;
  int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  char32_t c = b & (0x7F >> len);
  for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

CharClass matched_set(const Matcher& m) {
  auto spans = m.match_spans(all_scalars());
  EXPECT_TRUE(spans.has_value());
  CharClass got;
  for (const Span& s : spans.value_or(std::vector<Span>{})) {
    char32_t c = decode_at(all_scalars(), s.start);
    if (!got.ranges.empty() && got.ranges.back().hi + 1 == c) {
      got.ranges.back().hi = c;
    } else {
      got.ranges.push_back({c, c});
    }
  }
  return scalar_set(got);
}

TEST(MatcherClasses, EveryFormMatchesExactlyItsSet) {
  ASSERT_TRUE(matcher::detail::property_forms_enabled())
      << "the linked PCRE2 is not the one the property tables were made for";
  const CharClass w = scalar_set(pattern::perl_word_class());
  const CharClass d = scalar_set(pattern::perl_digit_class());
  const CharClass s = scalar_set(pattern::perl_space_class());
  CharClass sparse;
  for (char32_t c = 0x100; c < 0x3000; c += 3) sparse.ranges.push_back({c, c});
  const std::vector<std::pair<const char*, CharClass>> sets = {
      {"\\w", w},
      {"\\W", complement(w)},
      {"\\d", d},
      {"\\D", complement(d)},
      {"[\\w-]", union_of(w, set_of({{'-', '-'}}))},
      {"[^\\w\\s]", complement(union_of(w, s))},
      {"[\\d\\s]", union_of(d, s)},
      {"\\s", s},
      {"across the surrogates", set_of({{0xD000, 0xE100}})},
      {"everything but the surrogate neighbours", complement(set_of({{0xD7FF, 0xD7FF}, {0xE000, 0xE000}}))},
      {"sparse", sparse},
      {"everything", set_of({{0, 0x10FFFF}})},
      {"one", set_of({{0x10FFFF, 0x10FFFF}})},
  };
  std::vector<std::pair<std::string, CharClass>> all(sets.begin(), sets.end());
  for (char c = 'a'; c <= 'z'; ++c) {
    CharClass orbit = set_of({{static_cast<char32_t>(c - 32), static_cast<char32_t>(c - 32)},
                              {static_cast<char32_t>(c), static_cast<char32_t>(c)}});
    if (c == 'k') orbit = union_of(orbit, set_of({{0x212A, 0x212A}}));
    if (c == 's') orbit = union_of(orbit, set_of({{0x17F, 0x17F}}));
    all.emplace_back(fmt::format("(?i){}", c), orbit);
  }
  // Not an orbit: must not become caseless.
  all.emplace_back("[Kk]", set_of({{'K', 'K'}, {'k', 'k'}}));
  for (const auto& [name, set] : all) {
    auto h = cls(set);
    Matcher m = compiled(*h, true);
    CharClass got = matched_set(m);
    EXPECT_TRUE(got == set) << name << " as " << m.engine_pattern().substr(0, 200);
  }
}

// Word boundaries mention `\w` up to four times and agents stack them; the
// compiled pattern must stay far below PCRE2's 64 KiB cap, as must big classes
// that occur many times.
TEST(MatcherClasses, CompiledPatternsStayCompact) {
  CharClass big;  // no property form covers it: 2,000 explicit ranges
  for (char32_t c = 0x100; c < 0x100 + 4000; c += 2) big.ranges.push_back({c, c});
  auto boundary_soup = [] {
    // \b\w*\b \w* \b\w*\b ...: no neighbour settles these assertions.
    auto h = node(Hir::Kind::Concat);
    for (int i = 0; i < 8; ++i) {
      h->subs.push_back(look(Look::WordUnicode));
      h->subs.push_back(star(word()));
    }
    return h;
  };
  auto big_repeated = [&] {
    auto h = node(Hir::Kind::Concat);
    for (int i = 0; i < 12; ++i) h->subs.push_back(cls(big));
    return h;
  };
  const std::vector<std::pair<const char*, HirPtr>> trees = [&] {
    std::vector<std::pair<const char*, HirPtr>> t;
    t.emplace_back("\\b\\w+\\b", cat(look(Look::WordUnicode), plus(word()), look(Look::WordUnicode)));
    t.emplace_back("8 x (\\b\\w*)", boundary_soup());
    t.emplace_back("12 x a 2000-range class", big_repeated());
    return t;
  }();
  std::string report;
  auto check = [&](const std::string& name, const Matcher& m) {
    EXPECT_LT(m.compiled_size(), 16u * 1024) << name;
    report += fmt::format("  {:>6} bytes  {}\n", m.compiled_size(), name);
  };
  for (const auto& [name, tree] : trees) {
    for (bool multiline : {false, true}) {
      auto m = Matcher::from_hir(*tree, {.multiline = multiline});
      ASSERT_TRUE(m.has_value()) << name << ": " << m.error();
      check(fmt::format("{}{}", name, multiline ? " (span mode)" : ""), *m);
    }
  }
  for (const char* p : {"\\b\\w+\\b", "\\w+\\s*\\(", "[A-Z]\\w*Provider",
                        "\\bfoo\\b.*\\bbar\\b.*\\bbaz\\b.*\\bqux\\b", "\\b\\w+\\b \\b\\w+\\b \\b\\w+\\b",
                        "(?i)\\b[a-z_]\\w*\\b", "\\W\\w+\\W", "[^\\w\\s]+\\b\\d+", "\\b\\p{Greek}+\\b",
                        "\\p{L}+\\s+\\p{L}+\\s+\\p{L}+", "(?:\\b\\w+\\b\\s*,\\s*){4}\\w+"}) {
    for (bool ci : {false, true}) {
      auto m = Matcher::compile(p, {.case_insensitive = ci});
      ASSERT_TRUE(m.has_value()) << p << ": " << m.error();
      check(fmt::format("{}{}", p, ci ? " (-i)" : ""), *m);
    }
  }
  std::printf("compiled sizes (PCRE2 caps a pattern near 64 KiB):\n%s", report.c_str());
}

TEST(MatcherCompile, DeclinesWhatPcre2CannotMatchExactly) {
  struct Case {
    const char* name;
    Tree tree;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"count above PCRE2's limit", [] { return rep(lit("a"), 70000, 70000); },
       "regex compile failed: repetition count 70000 is above 65535, the largest PCRE2 supports"},
      {"(?-u:\\xFF) byte class", [] {
         CharClass c;
         c.bytes = true;
         c.ranges = {{'a', 'a'}, {0xFF, 0xFF}};
         return cls(c);
       },
       "regex compile failed: (?-u) classes that match non-ASCII bytes are not supported"},
      {"(?-u:\\xFF) byte literal", [] { return lit("a\xFF"); },
       "regex compile failed: (?-u) literals that are not UTF-8 are not supported"},
      {"too large for PCRE2", [] { return rep(lit("xy"), 30000, 30000); },
       "regex compile failed: regular expression is too large"},
  };
  for (const Case& c : cases) {
    auto h = c.tree();
    auto m = Matcher::from_hir(*h, {});
    ASSERT_FALSE(m.has_value()) << c.name;
    EXPECT_EQ(m.error(), c.error) << c.name;
  }
  // Within ASCII a byte class is an ordinary class.
  CharClass ascii;
  ascii.bytes = true;
  ascii.ranges = {{'a', 'c'}};
  auto h = cat(cls(ascii), lit("é"));
  EXPECT_EQ(str(spans_of(*h, "xbé")), "[1,4]");
}

// Callers pass valid UTF-8, but other bytes must be safe: no crash, no
// endless loop, spans in order and inside the text, real matches still found.
TEST(MatcherCompile, InvalidUtf8IsHandledSafely) {
  const std::vector<std::string> texts = {
      "\xFF foo \xC3", "\xC3\xC3" "foo\xE2\x82\n\x80\x80", "foo\xF0\x9F\x92", "\xED\xA0\x80" "foo"};
  const std::vector<Tree> trees = {
      [] { return empty(); }, [] { return star(lit("a")); }, [] { return look(Look::WordUnicode); },
      [] { return look(Look::WordUnicodeNegate); }, [] { return lit("foo"); },
      [] { return plus(word()); }, [] { return cls(complement(set_of({{'a', 'a'}}))); },
      [] { return look(Look::WordAsciiNegate); }};
  for (const Tree& tree : trees) {
    auto h = tree();
    for (bool multiline : {false, true}) {
      Matcher m = compiled(*h, multiline);
      for (const std::string& text : texts) {
        auto spans = m.match_spans(text);
        ASSERT_TRUE(spans.has_value());
        std::size_t prev = 0;
        for (const Span& sp : *spans) {
          ASSERT_LE(prev, sp.start);
          ASSERT_LE(sp.start, sp.end);
          ASSERT_LE(sp.end, text.size());
          prev = sp.end;
        }
        ASSERT_TRUE(m.match_lines(text).has_value());
      }
    }
  }
  auto foo = lit("foo");
  for (const std::string& text : texts) {
    EXPECT_EQ(spans_of(*foo, text).size(), 1u) << fmt::format("{:?}", text);
  }
}

TEST(MatcherLimits, CatastrophicBacktrackingFailsInsteadOfHanging) {
  // (a*)*b on a long run of `a` that is followed by a `b` only much later;
  // with "bcd" line mode takes the path that searches lines holding it.
  for (const char* tail : {"b", "bcd"}) {
    auto h = cat(star(cap(star(lit("a")))), lit(tail));
    std::string text = std::string(64, 'a') + "c " + tail + "\n";
    for (bool multiline : {false, true}) {
      Matcher m = compiled(*h, multiline);
      if (multiline) {
        auto r = m.match_spans(text);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), MatchFailure::LimitExceeded);
      } else {
        auto r = m.match_lines(text);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), MatchFailure::LimitExceeded);
      }
    }
  }
  EXPECT_EQ(matcher::kMatchLimitReason, "regex match limit exceeded; use ripgrep");
}

// Attempts past the cheap limit are measured alone and charged; the answer
// stays the leftmost-first iteration, and the charge is the same on every
// run, so a caller can sum charges over texts in any fixed order.
TEST(MatcherLimits, ExpensiveAttemptsAreChargedWithoutChangingTheAnswer) {
  // (a+)+b: each start in a run of 18 `a` without a `b` backtracks about
  // 2^18 times; the matches come after the run.
  auto h = cat(plus(cap(plus(lit("a")))), lit("b"));
  const std::string text = std::string(18, 'a') + "c aab x ab\n" + std::string(18, 'a') + "c\nab\n";
  for (bool multiline : {false, true}) {
    Matcher m = compiled(*h, multiline);
    matcher::MatchWork work, again;
    auto spans = m.match_spans(text, &work);
    ASSERT_TRUE(spans.has_value());
    EXPECT_EQ(str(*spans), "[20,23][26,28][49,51]") << multiline;
    EXPECT_GT(work.charged, 0u);
    ASSERT_TRUE(m.match_spans(text, &again).has_value());
    EXPECT_EQ(again.charged, work.charged);
    if (!multiline) {
      matcher::MatchWork lines_work;
      auto lines = m.match_lines(text, &lines_work);
      ASSERT_TRUE(lines.has_value());
      EXPECT_EQ(str(*lines), "0:2 2:1 ");
      EXPECT_GT(lines_work.charged, 0u);
    }
    // The allowance is a hard stop: one step short of the charge fails.
    matcher::MatchWork short_of{work.charged - 1, 0};
    auto stopped = m.match_spans(text, &short_of);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error(), MatchFailure::LimitExceeded);
    matcher::MatchWork exact{work.charged, 0};
    EXPECT_TRUE(m.match_spans(text, &exact).has_value());
  }
  // Nothing is charged for attempts that stay cheap.
  Matcher plain = compiled(*lit("aab"), false);
  matcher::MatchWork none;
  ASSERT_TRUE(plain.match_lines(text, &none).has_value());
  EXPECT_EQ(none.charged, 0u);
}

}  // namespace

// Fixed texts every match needs bound where matches can start: a text without
// one has no match, and none starts after the last occurrence of one. Both
// must leave the answer unchanged; here the texts are also large enough that
// trying every start position would be quadratic.
TEST(MatcherRequiredTexts, BoundMatchStartsWithoutChangingAnswers) {
  std::string imports;
  for (int i = 0; i < 20000; ++i) imports += "import x\n";
  struct Case {
    std::string pattern;
    std::string text;
    std::vector<Span> spans;
  };
  const std::vector<Case> cases = {
      {"import.*fmt", imports, {}},
      {"import.*fmt", "fmt\n" + imports, {}},
      {"import.*fmt", imports + "fmt", {{0, imports.size() + 3}}},
      {"import.*fmt", "a import b fmt c import d", {{2, 14}}},
      {"(import|export).*fmt", imports + "fmt", {{0, imports.size() + 3}}},
  };
  for (const auto& c : cases) {
    auto m = Matcher::compile(c.pattern, {.multiline = true});
    ASSERT_TRUE(m) << m.error();
    auto spans = m->match_spans(c.text);
    ASSERT_TRUE(spans) << c.pattern;
    EXPECT_EQ(str(*spans), str(c.spans)) << c.pattern << " on " << c.text.substr(0, 40);
  }
  auto lines = Matcher::compile("import.*fmt", {});
  ASSERT_TRUE(lines);
  EXPECT_TRUE(lines->match_lines(imports)->empty());
  EXPECT_EQ(lines->match_lines(imports + "import fmt\n")->size(), 1u);
}

// Whichever required text the line filter uses, the lines and counts are the
// ones of the unfiltered search.
TEST(MatcherRequiredTexts, AnyLineFilterGivesTheSameLines) {
  std::mt19937 rng(9);
  const std::vector<std::string> atoms = {"struct ", "foo_ops", "_ops", " ", "\t", "\n", "x", "struct", "\r\n", "é"};
  const std::vector<std::string> patterns = {"\\bstruct\\s+\\w+_ops\\b", "struct.*_ops", "(?:struct|union) \\w+_ops",
                                             "struct\\s*_ops|_ops\\s*struct"};
  for (const auto& p : patterns) {
    auto plain = Matcher::compile(p, {});
    ASSERT_TRUE(plain) << plain.error();
    ASSERT_GE(plain->required_texts().size(), p.find('|') == std::string::npos ? 2u : 0u) << p;
    for (std::size_t i = 0; i < plain->required_texts().size(); ++i) {
      auto filtered = Matcher::compile(p, {});
      filtered->filter_lines_by(i);
      for (int round = 0; round < 300; ++round) {
        std::string text;
        for (int k = static_cast<int>(rng() % 40); k > 0; --k) text += atoms[rng() % atoms.size()];
        ASSERT_EQ(filtered->match_lines(text), plain->match_lines(text))
            << p << " filtered by " << plain->required_texts()[i] << " on " << ::testing::PrintToString(text);
      }
    }
  }
}
