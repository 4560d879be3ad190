/*
 * Checks how walk::ignored_paths sorts path strings into ignored and not ignored. Each test sets
 * up a PrivateHome, writes ignore files below a canonical temporary root, passes that root with a
 * list of paths and compares the set that comes back, or the error. Most of the paths asked about
 * are never created, so the verdicts rest on globs and rules, not on files found on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "walk/walk.h"
#include "walk_test_util.h"

namespace {

using testsupport::TempDir;
using testsupport::write_file;

TEST(IgnoredPaths, RulesAndGlobs) {
  walktest::PrivateHome home;
  TempDir tmp;
  const std::string root = *core::canonicalize(tmp.path());
  ::mkdir((root + "/.git").c_str(), 0777);
  write_file(root + "/.gitignore", "build/\n");
  // With no leading slash the rule holds at any depth below pkg, hence both pkg/gen/a.ts and
  // pkg/x/gen/a.ts are ignored.
  write_file(root + "/pkg/.gitignore", "gen/\n");
  write_file(root + "/.github/workflows/ci.yml", "x\n");
  // The later line wins: out/a.txt matches only the first rule, while out/keep.txt matches both
  // and is kept.
  write_file(root + "/out/.ignore", "*.txt\n!keep.txt\n");

  struct Case {
    std::string path;
    bool ignored;
  } cases[] = {
      {"node_modules/x/index.js", true},  // exclusion globs, existing or not
      {".env.local", true},
      {"assets/a.png", true},
      {"build/out.js", true},             // below a directory-only rule
      {"build", false},                   // no such directory: judged as a file
      {"pkg/gen/a.ts", true},
      {"pkg/gen", false},
      {"pkg/x/gen/a.ts", true},
      {".github/workflows/ci.yml", false},
      {"out/a.txt", true},
      {"out/keep.txt", false},
      {"src/main.c", false},
      {"/abs/build/x.js", false},         // absolute: globs only
      {"/abs/node_modules/x.js", true},
      {"./build/x.js", true},
      {"build//x.js", true},
  };
  std::vector<std::string> paths;
  for (const auto& c : cases) paths.push_back(c.path);
  paths.push_back("build/out.js");  // duplicates collapse
  auto got = walk::ignored_paths(root, paths);
  ASSERT_TRUE(got) << got.error().message();
  // Results are looked up under the spelling that was asked, so "./build/x.js" and "build//x.js"
  // must come back unnormalised.
  for (const auto& c : cases) EXPECT_EQ(got->contains(c.path), c.ignored) << c.path;

  ::mkdir((root + "/build").c_str(), 0777);
  ::mkdir((root + "/pkg/gen").c_str(), 0777);
  // Now that the directories exist, "build" and "pkg/gen" change from not ignored to ignored,
  // because a rule ending in a slash applies to directories only.
  got = walk::ignored_paths(root, {"build", "pkg/gen", "build/"});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::unordered_set<std::string>{"build", "pkg/gen", "build/"}));

  // Asking about nothing succeeds with an empty set.
  got = walk::ignored_paths(root, {});
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
}

// No .git is created here, so the *.log line in .gitignore has no effect and a.log is missing from
// the result.
TEST(IgnoredPaths, OutsideARepositoryOnlyIgnoreFilesCount) {
  walktest::PrivateHome home;
  TempDir tmp;
  const std::string root = *core::canonicalize(tmp.path());
  write_file(root + "/.gitignore", "*.log\n");
  write_file(root + "/.ignore", "*.tmp\n");
  write_file(root + "/.rgignore", "*.out\n");
  auto got = walk::ignored_paths(root, {"a.log", "a.tmp", "a.out"});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::unordered_set<std::string>{"a.tmp", "a.out"}));
}

TEST(IgnoredPaths, BrokenIgnoreFileFailsTheCall) {
  walktest::PrivateHome home;
  struct Case {
    const char* file;
    std::string text;
  } cases[] = {
      {"sub/.ignore", "ok\nfoo{\n"},          // an invalid glob
      {"sub/.rgignore", "ok\n\xff\xfe\n"},    // not UTF-8
      {".ignore", "[z-a]\n"},                 // in the root: any relative path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir tmp;
    const std::string root = *core::canonicalize(tmp.path());
    write_file(root + "/" + c.file, c.text);
    // Settled by the globs or elsewhere: no error yet.
    auto ok = walk::ignored_paths(root, {"node_modules/a.js", "/abs/x"});
    ASSERT_TRUE(ok);
    // The exclusion glob settles the first path. The next one, sub/a.c, is the first to need the
    // broken file, so the error names it and not sub/b.c.
    auto r = walk::ignored_paths(root, {"node_modules/a.js", "sub/a.c", "sub/b.c"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain().front(), "matching ignore rules for sub/a.c");
    // The walk drops only what the broken lines concern.
    auto files = walk::collect_sources(root, root);
    ASSERT_TRUE(files);
  }
}

}  // namespace
