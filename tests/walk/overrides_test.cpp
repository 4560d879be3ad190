#include "walk/overrides.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

walk::GlobOverrides build(const std::vector<std::string>& globs) {
  walk::GlobOverrides::Builder b;
  for (const auto& g : globs) EXPECT_TRUE(b.add(g)) << g;
  auto o = std::move(b).build();
  EXPECT_TRUE(o);
  return std::move(*o);
}

// Expectations checked against `rg --files -g ...` (ripgrep 13).
TEST(GlobOverrides, FileAndDirectoryChecks) {
  struct Case {
    std::vector<std::string> globs;
    const char* rel;
    bool keep_file;
    bool drop_dir;
  } cases[] = {
      {{"*.ts"}, "src/a.ts", true, false},
      {{"*.ts"}, "src/a.js", false, false},       // an include list drops what it misses
      {{"!*.ts"}, "src/a.js", true, false},       // an exclude-only list keeps it
      {{"!*.ts"}, "a.ts", false, true},
      {{"*.c", "!a.c"}, "x/a.c", false, true},     // last match wins
      {{"!a.c", "*.c"}, "x/a.c", true, false},
      {{"{main,util}.ts"}, "src/util.ts", true, false},
      {{"main.ts", "!gen/"}, "gen", false, true},  // directory-only: drops the directory
      {{"main.ts", "!gen/"}, "x/gen", false, true},
      {{"!gen/"}, "gen", true, true},             // ... but not a file named gen
      {{"src/*.rs"}, "src/a.rs", true, false},    // inner "/": anchored at the root
      {{"src/*.rs"}, "x/src/a.rs", false, false},
      {{"src/*.rs"}, "src/x/a.rs", false, false},  // `*` stays within a component
      {{"src/**/*.rs"}, "src/x/a.rs", true, false},
      {{"/a.c"}, "sub/a.c", false, false},
      {{"#x"}, "a", true, false},                 // a comment adds nothing
      {{"!"}, "a", false, true},
      {{"!vendor/"}, "vendor", true, true},
      {{}, "anything", true, false},
  };
  for (const auto& c : cases) {
    const auto o = build(c.globs);
    EXPECT_EQ(o.keeps_file(c.rel), c.keep_file) << c.globs.size() << " " << (c.globs.empty() ? "" : c.globs[0]) << " " << c.rel;
    EXPECT_EQ(o.drops_directory(c.rel), c.drop_dir) << (c.globs.empty() ? "" : c.globs[0]) << " " << c.rel;
  }
}

// ripgrep lets a file type decide only where the globs have no opinion: no
// glob matches the file and none is including.
TEST(GlobOverrides, FileVerdictLeavesTheRestToTheType) {
  using V = walk::GlobOverrides::FileVerdict;
  struct Case {
    std::vector<std::string> globs;
    const char* rel;
    V verdict;
  } cases[] = {
      {{"*.md"}, "docs/a.md", V::Keep},
      {{"*.md"}, "a.go", V::Drop},
      {{"!*_test.go"}, "a_test.go", V::Drop},
      {{"!*_test.go"}, "a.go", V::NoOpinion},
      {{"!vendor/"}, "vendor/a.go", V::NoOpinion},  // the directory check drops it
      {{"*.md", "!docs/"}, "a.go", V::Drop},
      {{"!a.go", "a.go"}, "a.go", V::Keep},
      {{}, "a.go", V::NoOpinion},
  };
  for (const auto& c : cases) {
    const auto o = build(c.globs);
    EXPECT_EQ(o.judge_file(c.rel), c.verdict) << (c.globs.empty() ? "" : c.globs[0]) << " " << c.rel;
    EXPECT_EQ(o.keeps_file(c.rel), c.verdict != V::Drop) << c.rel;
  }
}

TEST(GlobOverrides, RejectedGlobs) {
  for (const char* g : {"[abc", "{a,b", "a\\", "[z-a]"}) {
    walk::GlobOverrides::Builder b;
    EXPECT_FALSE(b.add(g)) << g;
  }
}

}  // namespace
