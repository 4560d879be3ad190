// The query planner: the plan of each kind of node, the algebra of plans,
// the bounds on products, and above all soundness: a file that contains a
// match always satisfies the plan.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "pattern/plan.h"
#include "trigram/trigram.h"

namespace {

using pattern::QueryPlan;
using trigram::Trigram;

Trigram tri(const char* s) {
  return static_cast<Trigram>(static_cast<unsigned char>(s[0])) << 16 |
         static_cast<Trigram>(static_cast<unsigned char>(s[1])) << 8 | static_cast<unsigned char>(s[2]);
}

std::string name(Trigram t) {
  return {static_cast<char>(t >> 16), static_cast<char>(t >> 8 & 0xFF), static_cast<char>(t & 0xFF)};
}

// And: trigrams joined by '+'; Or: [a | b].
std::string show(const QueryPlan& p) {
  std::string s;
  if (p.kind == QueryPlan::Kind::And) {
    for (std::size_t i = 0; i < p.trigrams.size(); ++i) s += (i ? "+" : "") + name(p.trigrams[i]);
    return s;
  }
  for (std::size_t i = 0; i < p.subs.size(); ++i) s += (i ? " | " : "[") + show(p.subs[i]);
  return s + "]";
}

std::string show(const std::expected<QueryPlan, std::string>& r) { return r ? show(*r) : r.error(); }

QueryPlan and_of(std::vector<const char*> ts) {
  std::vector<Trigram> v;
  for (const char* t : ts) v.push_back(tri(t));
  return *QueryPlan::and_trigrams(std::move(v));
}

QueryPlan or_of(std::vector<QueryPlan> subs) { return QueryPlan{QueryPlan::Kind::Or, {}, std::move(subs)}; }

std::string show_clauses(const QueryPlan& p) {
  std::string s;
  for (const auto& c : p.clauses()) {
    s += s.empty() ? "(" : " (";
    for (std::size_t i = 0; i < c.size(); ++i) s += (i ? " " : "") + name(c[i]);
    s += ")";
  }
  return s;
}

TEST(Plan, TranslatesEachKindOfNode) {
  struct Case {
    const char* pattern;
    const char* plan;
  };
  const Case cases[] = {
      {"", "empty pattern"},
      {"foo", "foo"},
      {"Foo", "foo"},
      {"FOO_bar", "_ba+bar+foo+o_b+oo_"},
      {"fo", "pattern has no 3-character literal to index"},
      {"fo.o", "pattern has no 3-character literal to index"},
      {"a+bc", "pattern has no 3-character literal to index"},
      {"foo_bar", "_ba+bar+foo+o_b+oo_"},
      {"foo.bar", "bar+foo"},
      {"foo-bar", "bar+foo"},
      {"foo|bar", "[foo | bar]"},
      {"foo|ba", "pattern has no 3-character literal to index"},
      {"x(foo|ba)yzw", "yzw"},
      {"(foo)?", "optional pattern has no required trigram"},
      {"(foo){0,3}", "optional pattern has no required trigram"},
      {"(foo)+", "foo"},
      {"(foo){2,}", "foo"},
      {".", "character class cannot be reduced to required trigrams"},
      {"[abc]", "character class cannot be reduced to required trigrams"},
      {"^", "zero-width pattern cannot be indexed"},
      {R"(\b)", "zero-width pattern cannot be indexed"},
      {"()", "zero-width pattern cannot be indexed"},
      {R"(\bfoo\b)", "foo"},
      {"^foo$", "foo"},
      {"(?i)foo", "pattern has no 3-character literal to index"},
      {"(foo|bar)(baz|qux)", "[[baz+foo | foo+qux] | [bar+baz | bar+qux]]"},
      {"xyz(foo|bar)", "[foo+xyz | bar+xyz]"},
      {"(foo|bar)xyz", "[foo+xyz | bar+xyz]"},
      {"(foo|bar)x(baz|qux)yzw", "[[baz+foo+yzw | foo+qux+yzw] | [bar+baz+yzw | bar+qux+yzw]]"},
      // Literals merge across escapes and one-character classes, never
      // across other classes.
      {R"(fo\x6F[b]ar)", "bar+foo+oba+oob"},
      {R"(foo\w+bar)", "bar+foo"},
      {"foo(bar)", "bar+foo"},
      {"(?:foo)bar", "bar+foo+oba+oob"},
      // Non-ASCII text separates trigrams; the fold is the index's.
      {"h\xC3\xA9llo w\xC3\xB6rld", "llo+rld"},
      {"\xE2\x84\xAA" "elvin", "elv+kel+lvi+vin"},
      {"\xC5\xBFtar", "sta+tar"},
      {"\xC4\xB0stanbul", "anb+bul+nbu+sta+tan"},
      {"(", "regex parse failed: unclosed group at offset 0"},
      // ripgrep versions disagree on what `!=` means; `=` and `:` are fine.
      {R"(abc\p{Script!=Greek})", "unicode class with != is ambiguous across ripgrep versions; use ripgrep"},
      {R"(abc[\P{sc!=Greek}x])", "unicode class with != is ambiguous across ripgrep versions; use ripgrep"},
      {R"(abc\p{Script=Greek})", "abc"},
      {R"(abc\p{sc:Greek}|abd)", "[abc | abd]"},
      {R"(abc\\p=x!=y)", "abc"},  // an escaped backslash, then literal text
  };
  for (const Case& c : cases) EXPECT_EQ(show(pattern::plan_pattern(c.pattern)), c.plan) << c.pattern;
}

// A literal is planned with exactly the trigrams the index extracts from
// text containing it, whatever the text: case, digits, '_', separators and
// the characters whose lowercase form is or contains a word byte.
TEST(Plan, LiteralTrigramsAreTheIndexTrigrams) {
  static const char* const kPieces[] = {"a", "Z", "q", "_", "7", " ", "-", ".", "\xC3\xA9", "\xE2\x84\xAA",
                                        "\xC4\xB0", "\xC5\xBF", "\xC3\x9F", "\xCE\xA3", "\xFF"};
  std::mt19937 rng(99);
  for (int i = 0; i < 3000; ++i) {
    std::string text, escaped;
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) {
      const std::string piece = kPieces[rng() % std::size(kPieces)];
      text += piece;
      if (piece == "\xFF") {
        escaped += "(?-u:\\xFF)";
      } else {
        escaped += (piece == "." || piece == "-" ? "\\" : "") + piece;
      }
    }
    const std::vector<Trigram> expected = trigram::fold_extract(core::lossy_utf8(text));
    auto plan = pattern::plan_pattern(escaped);
    if (expected.empty()) {
      EXPECT_FALSE(plan.has_value()) << escaped;
      continue;
    }
    ASSERT_TRUE(plan.has_value()) << escaped << ": " << plan.error();
    EXPECT_EQ(plan->kind, QueryPlan::Kind::And) << escaped;
    EXPECT_EQ(plan->trigrams, expected) << escaped;
  }
}

TEST(Plan, CombinesPlans) {
  EXPECT_EQ(show(QueryPlan::and_trigrams({})), "pattern has no 3-character literal to index");
  EXPECT_EQ(show(QueryPlan::and_trigrams({tri("foo"), tri("bar"), tri("foo")})), "bar+foo");
  EXPECT_EQ(show(pattern::and_plans(and_of({"foo"}), and_of({"bar"}))), "bar+foo");

  auto both = pattern::and_plans(or_of({and_of({"foo"}), and_of({"bar"})}), or_of({and_of({"baz"}), and_of({"qux"})}));
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(show(*both), "[[baz+foo | foo+qux] | [bar+baz | bar+qux]]");
  EXPECT_EQ(show_clauses(*both), "(baz foo) (foo qux) (bar baz) (bar qux)");

  auto left_and = pattern::and_plans(and_of({"xyz"}), or_of({and_of({"foo"}), and_of({"bar"})}));
  EXPECT_EQ(show_clauses(*left_and), "(foo xyz) (bar xyz)");
  EXPECT_EQ(show_clauses(and_of({"foo"})), "(foo)");
  EXPECT_EQ(show_clauses(or_of({and_of({"foo"}), and_of({"foo"})})), "(foo) (foo)");
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A file satisfies a plan when it holds every trigram of some clause.
bool admits(const QueryPlan& plan, std::string_view text) {
  const std::vector<Trigram> have = trigram::fold_extract(text);
  for (const auto& clause : plan.clauses()) {
    if (std::includes(have.begin(), have.end(), clause.begin(), clause.end())) return true;
  }
  return false;
}

// The product of 80 two-way alternations would have 2^80 clauses.
TEST(Plan, BoundsProductsOfAlternations) {
  auto plan = pattern::plan_pattern(repeat("(foo|bar)(baz|qux)", 40));
  ASSERT_TRUE(plan.has_value()) << plan.error();
  const auto clauses = plan->clauses();
  EXPECT_LE(clauses.size(), pattern::kMaxClauses);
  EXPECT_EQ(clauses.size(), 1024u);  // the first ten alternations, the strongest operand
  EXPECT_TRUE(admits(*plan, repeat("foobaz", 40)));
  EXPECT_TRUE(admits(*plan, repeat("barqux", 40)));
  EXPECT_TRUE(admits(*plan, repeat("fooqux", 20) + repeat("barbaz", 20)));
  EXPECT_FALSE(admits(*plan, repeat("foo", 80)));

  // A long literal multiplied by many alternatives is bounded in trigrams
  // too: the product is not built, the literal's plan stays.
  std::mt19937 rng(7);
  std::string literal;
  for (int i = 0; i < 5000; ++i) literal.push_back(static_cast<char>('a' + rng() % 26));
  std::string alternatives = "(";
  for (int i = 0; i < 1000; ++i) alternatives += (i ? "|" : "") + std::string("w") + std::to_string(1000 + i);
  alternatives += ")";
  auto big = pattern::plan_pattern(literal + alternatives);
  ASSERT_TRUE(big.has_value()) << big.error();
  EXPECT_EQ(big->clauses().size(), 1u);
  EXPECT_TRUE(admits(*big, literal + "w1500"));
}

TEST(Plan, DeclinesAlternationsBeyondTheBound) {
  std::string words;
  for (int i = 0; i < 1100; ++i) words += (i ? "|" : "") + std::string("word") + std::to_string(i);
  EXPECT_EQ(show(pattern::plan_pattern(words)), "alternation is too large to index");
  // Inside a concatenation it is skipped like any part without a plan.
  EXPECT_EQ(show(pattern::plan_pattern("xyzzy(" + words + ")")), "xyz+yzz+zzy");
  std::string fewer;
  for (int i = 0; i < 1024; ++i) fewer += (i ? "|" : "") + std::string("word") + std::to_string(i);
  EXPECT_EQ(pattern::plan_pattern(fewer)->clauses().size(), 1024u);
}

// Random patterns, each with a text built to contain a match: the plan must
// admit the text. Literals come from a small vocabulary, so that trigrams
// repeat, merge across parts and collide between branches.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  struct Sample {
    std::string pattern;
    std::string text;
  };

  Sample make(int depth) {
    const int kind = depth <= 0 ? pick(3) : pick(9);
    switch (kind) {
      case 0: {
        static const char* const kWords[] = {"foo", "bar", "Baz", "ab", "x", "QUUX", "o_o", "123", "\xC3\xA9t\xC3\xA9"};
        std::string w = kWords[pick(9)];
        return {w, w};
      }
      case 1: return {"[a-c]", std::string(1, static_cast<char>('a' + pick(3)))};
      case 2: return {".", "-"};
      case 3:
      case 4: {
        Sample a = make(depth - 1), b = make(depth - 1);
        return {a.pattern + b.pattern, a.text + b.text};
      }
      case 5: {
        const int n = 2 + pick(3);
        std::vector<Sample> alts;
        for (int i = 0; i < n; ++i) alts.push_back(make(depth - 1));
        const int chosen = pick(n);
        std::string p = pick(2) ? "(" : "(?:";
        for (int i = 0; i < n; ++i) p += (i ? "|" : "") + alts[i].pattern;
        return {p + ")", alts[chosen].text};
      }
      case 6: {
        Sample s = make(depth - 1);
        const int min = pick(3);
        const int times = min + pick(2);
        std::string text;
        for (int i = 0; i < times; ++i) text += s.text;
        return {"(?:" + s.pattern + "){" + std::to_string(min) + "," + std::to_string(min + 1) + "}", text};
      }
      case 7: {
        Sample s = make(depth - 1);
        return {"(?:" + s.pattern + ")" + (pick(2) ? "?" : "*"), pick(2) ? s.text : ""};
      }
      default: {
        Sample s = make(depth - 1);
        return {R"(\b)" + s.pattern, s.text};
      }
    }
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::mt19937 rng_;
};

TEST(Plan, AdmitsEveryTextThatContainsAMatch) {
  Generator gen(20240611);
  int planned = 0;
  for (int i = 0; i < 5000; ++i) {
    const Generator::Sample s = gen.make(6);
    auto plan = pattern::plan_pattern(s.pattern);
    if (!plan) continue;
    ++planned;
    ASSERT_TRUE(admits(*plan, "<" + s.text + ">")) << s.pattern << " on " << s.text << ": " << show(*plan);
    EXPECT_LE(plan->clauses().size(), pattern::kMaxClauses) << s.pattern;
  }
  EXPECT_GT(planned, 500);  // the generator must exercise plans, not only reasons
}

}  // namespace
