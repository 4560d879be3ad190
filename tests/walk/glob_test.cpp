#include "walk/glob.h"
#include "walk/glob_syntax.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

walk::GlobSet build(const std::vector<std::string>& globs, bool literal_separator) {
  walk::GlobSet::Builder b(walk::GlobOptions{literal_separator});
  for (const auto& g : globs) {
    auto st = b.add(g);
    EXPECT_TRUE(st) << g << ": " << st.error().message();
  }
  auto set = std::move(b).build();
  EXPECT_TRUE(set) << set.error().message();
  return *set;
}

struct Case {
  const char* glob;
  const char* path;
  bool crossing;  // expected with `*` crossing "/"
  bool gitflavour;  // expected with `*` stopping at "/"
};

// Expectations of the gitignore flavour were checked against ripgrep 13
// (a .gitignore line "/GLOB" or "GLOB" behaves like these globs).
TEST(GlobSet, Semantics) {
  const Case cases[] = {
      {"**/yarn.lock", "yarn.lock", true, true},
      {"**/yarn.lock", "a/b/yarn.lock", true, true},
      {"**/yarn.lock", "a/xyarn.lock", false, false},
      {"**/.git/**", ".git/config", true, true},
      {"**/.git/**", "x/.git/objects/ab/cd", true, true},
      {"**/.git/**", ".gitignore", false, false},
      {"**/.git/**", ".git", false, false},
      {"**/.env*", "app/.envs/dev/x.txt", true, false},
      {"**/.env*", ".env", true, true},
      {"**/.env*", "environment.ts", false, false},
      {"**/.ssh/id_*", ".ssh/id_ed25519.pub", true, true},
      {"**/credentials.*.json", "credentials.d/x.json", true, false},
      {"**/*.key", "x.key/readme.md", false, false},
      {"**/*.lock", "deps.lock", true, true},
      {"**/*.lock", "lock.ts", false, false},
      {"**/*.png", "IMG.PNG", false, false},
      {"**/*.tar.gz", "a/b.tar.gz", true, true},
      {"**/*.tar.gz", "a.tar.gz.txt", false, false},
      {"**/*.min.js", "dist/app.min.js", true, true},
      {"*.rs", "src/a/b.rs", true, false},
      {"*.rs", "b.rs", true, true},
      {"a/**/b", "a/b", true, true},
      {"a/**/b", "a/x/y/b", true, true},
      {"a/**/b", "ab", false, false},
      {"a/**", "a", false, false},
      {"a/**", "a/x/y", true, true},
      {"**", "any/thing", true, true},
      {"a**b", "a/x/b", true, false},  // not a whole component: a plain *
      {"?", "/", true, false},
      {"a?c", "abc", true, true},
      {"[ab].txt", "b.txt", true, true},
      {"[!x]y", "ay", true, true},
      {"a[!x]b", "a/b", true, true},  // a negated class also matches "/"
      {"[a-c]", "b", true, true},
      {"[]x]", "]", true, true},
      {"[-x]", "-", true, true},
      {"[x-]", "-", true, true},
      {"[\\]]x", "\\]x", true, true},  // backslash is literal inside a class
      {"*.{js,ts}", "a.ts", true, true},
      {"*.{js,ts}", "a.{js,ts}", false, false},
      {"x{,a}", "x", false, false},
      {"x{,a}", "xa", true, true},
      {"a}b", "ab", true, true},
      {"a,b", "a,b", true, true},
      {"foo\\*", "foo*", true, true},
      {"foo\\*", "foox", false, false},
      {"\xc3\xa9", "\xc3\xa9", true, true},
      {"?", "\xc3\xa9", false, false},  // one byte, not one character
      {"??", "\xc3\xa9", true, true},
      // A glob ending in a literal "." matches only as a whole literal or a
      // suffix; ripgrep's library gives the other shapes no file name.
      {"foo.", "foo.", true, true},
      {"**/foo.", "foo.", false, false},
      {"**/a/b.", "x/a/b.", true, true},
      {"*.", "foo.", false, false},
      {"a?.", "ab.", false, false},
      {"*b.", "ab.", true, false},
      // `.` in the `**` forms does not match LF; the shapes that ripgrep's
      // library serves without its expression ignore LF.
      {"**/a/**", "x\ny/a/b", false, false},
      {"**/a", "x\ny/a", true, true},
  };
  for (const auto& c : cases) {
    for (const bool sep : {false, true}) {
      const auto set = build({c.glob}, sep);
      EXPECT_EQ(set.is_match(c.path), sep ? c.gitflavour : c.crossing)
          << "glob " << c.glob << " path " << c.path << (sep ? " (gitignore flavour)" : "");
    }
  }
}

TEST(GlobSet, RejectedGlobs) {
  for (const char* g : {"[abc", "[z-a]", "{a,b", "{a,{b}}", "foo\\", "a\xff"}) {
    walk::GlobSet::Builder b;
    EXPECT_FALSE(b.add(g)) << g;
    EXPECT_EQ(b.size(), 0u);
  }
}

// The glob parser is handed bytes; whatever they are, it ends with an answer.
TEST(GlobSyntax, InvalidUtf8IsRejectedNotLooped) {
  for (const char* g : {"\xff", "a\xc3", "*.\xe2\x82", "[\xed\xa0\x80]", "{a,\xc0\xaf}", "\x80*"}) {
    auto tokens = walk::glob_syntax::parse(g);
    ASSERT_FALSE(tokens) << ::testing::PrintToString(std::string(g));
    EXPECT_EQ(tokens.error().message(), "glob is not valid UTF-8");
  }
}

// The per-shape strategies must answer exactly like the glob's automaton.
// Wrapping a glob in braces keeps its meaning but defeats every strategy, so
// the wrapped set is the reference.
TEST(GlobSet, StrategiesAgreeWithAutomaton) {
  const std::vector<std::string> pool = {
      "**/a",      "**/a.b",   "**/*.b",   "*.b",     "**/a/**",  "**/.a*",   "a*",       "**/a*",
      "**/*a",     "*a",       "**/*.a.b", "a/**",    "**/a/b",   "a/b",      "ab",       "**/b/**/a",
      "a/*.b",     "*/a",      "**/x?",    "**/[ab]", "a/**/b",   "**/*b.a",  "/a/**",    "**/.a/b*",
  };
  std::mt19937 rng(7);
  // No LF: for it the library's own strategies and the automaton differ by
  // design (see the LF cases in Semantics).
  const std::string alphabet = "ab./x";
  std::vector<std::string> paths;
  for (int i = 0; i < 4000; ++i) {
    std::string p;
    const int len = 1 + static_cast<int>(rng() % 9);
    for (int j = 0; j < len; ++j) p += alphabet[rng() % alphabet.size()];
    paths.push_back(p);
  }
  for (const bool sep : {false, true}) {
    const auto all = build(pool, sep);
    std::vector<std::string> wrapped;
    for (const auto& g : pool) wrapped.push_back("{" + g + "}");
    const auto ref = build(wrapped, sep);
    std::vector<std::uint32_t> got, want;
    for (const auto& p : paths) {
      all.matches(p, got);
      ref.matches(p, want);
      ASSERT_EQ(got, want) << "path '" << p << "'" << (sep ? " (gitignore flavour)" : "");
      EXPECT_EQ(all.is_match(p), !want.empty());
    }
  }
}

TEST(GlobSet, EverythingBelowComponentDirectories) {
  const auto set = build({"**/.git/**", "**/node_modules/**", "**/*.png", "**/.env*"}, false);
  EXPECT_TRUE(set.matches_everything_below(".git"));
  EXPECT_TRUE(set.matches_everything_below("a/node_modules"));
  EXPECT_TRUE(set.matches_everything_below("node_modules/x"));
  EXPECT_FALSE(set.matches_everything_below("a.png"));
  EXPECT_FALSE(set.matches_everything_below("src"));
  EXPECT_FALSE(walk::GlobSet().matches_everything_below(".git"));
}

}  // namespace
