// The NUL-separated path commands, through the real binary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "main/path_commands.h"
#include "support/process.h"
#include "support/workspace.h"

namespace {

using testsupport::run_velgrep;
using testsupport::TempDir;
using testsupport::write_file;
using testsupport::write_tree;
using ::testing::HasSubstr;

// Checks how NUL-separated path lists are parsed, filtered and compared with a saved index. A
// table drives the parser directly; the other tests send lists built here to the binary's standard
// input and compare its output byte for byte with another such list. Each path gets a terminator,
// the last one too, and an empty list gives an empty string. The snapshot tests have to run the
// index command first, because the snapshot commands fail without a saved index.
std::string nul_list(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) out += p + std::string(1, '\0');
  return out;
}

TEST(ParseFilterPaths, Table) {
  struct Case {
    std::string input;
    std::vector<std::string> paths;
    std::string error;
  };
  // Inputs with an embedded NUL need an explicit length, or the string would end at the first one;
  // "a.ts\0\0b.ts\0" is 4 + 2 + 4 + 1 = 11 bytes. Empty pieces are dropped, the last path needs no
  // terminator, and accepted paths are not normalised. One bad path fails the whole list, and the
  // UTF-8 error counts its index from the start of that path.
  const std::vector<Case> cases = {
      {"", {}, ""},
      {std::string("a.ts\0\0b.ts\0", 11), {"a.ts", "b.ts"}, ""},
      {std::string("\0x", 2), {"x"}, ""},
      {"x//y", {"x//y"}, ""},
      {"x/", {"x/"}, ""},
      {"a/./b", {"a/./b"}, ""},
      {"a/.", {"a/."}, ""},
      {"with space/and\nnewline", {"with space/and\nnewline"}, ""},
      {"/abs/x", {}, "filter path must be workspace-relative: /abs/x"},
      {"./x", {}, "filter path must be workspace-relative: ./x"},
      {".", {}, "filter path must be workspace-relative: ."},
      {"x/../y", {}, "filter path must be workspace-relative: x/../y"},
      {"..", {}, "filter path must be workspace-relative: .."},
      {std::string("ok\0bad\xFF", 7), {}, "filter path is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 3"},
  };
  for (const auto& c : cases) {
    auto r = handlers::parse_filter_paths(c.input);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.input << ": " << r.error().message();
      EXPECT_EQ(*r, c.paths) << c.input;
    } else {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

class PathCommands : public ::testing::Test {
 protected:
  // The commit gives the workspace a HEAD, which names the directory the index is saved in when no
  // --index is passed.
  void SetUp() override {
    write_tree(ws.path(), {{"a.ts", "alpha\n"},
                           {"b.ts", "beta\n"},
                           {"dir/c.ts", "gamma\n"},
                           {"dir/d.ts", "delta\n"},
                           {"gone/e.ts", "eps\n"},
                           {".gitignore", "ignored.ts\nbuild/\n"},
                           {"ignored.ts", "x\n"},
                           {"café/ü.ts", "unicode\n"},
                           {"sp ace.ts", "space\n"}});
    testsupport::git_commit_all(ws.path());
  }
  testsupport::ProcessResult run(const std::vector<std::string>& args, const std::string& input = "") {
    auto opts = testsupport::isolated_env(home.path());
    opts.stdin_data = input;
    std::vector<std::string> full = args;
    full.push_back("--root");
    full.push_back(ws.path());
    return run_velgrep(full, opts);
  }
  TempDir ws, home;
};

TEST_F(PathCommands, FilterPathsKeepsOrderAndDuplicates) {
  // Paths are judged by rules, not by existence: missing/new.ts is kept though no such file
  // exists. node_modules and .env.local are dropped although .gitignore does not list them.
  auto r = run({"filter-paths"}, nul_list({"b.ts", "node_modules/x/index.js", "ignored.ts", "b.ts", "build/out.js",
                                           "missing/new.ts", ".env.local", "café/ü.ts", "sp ace.ts"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, nul_list({"b.ts", "b.ts", "missing/new.ts", "café/ü.ts", "sp ace.ts"}));
  auto empty = run({"filter-paths"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");
}

TEST_F(PathCommands, RejectedInputWritesNothing) {
  // The valid a.ts comes first, so empty output shows that the whole list is checked before
  // anything is written. No index is saved here, yet the error is about the path, so the snapshot
  // command checks its input before it looks for the index.
  for (const auto& input : {nul_list({"a.ts", "../x"}), nul_list({"a.ts", std::string("bad\xC3")})}) {
    for (const char* cmd : {"filter-paths", "snapshot-changed-paths"}) {
      auto r = run({cmd}, input);
      EXPECT_EQ(r.status, 2) << cmd;
      EXPECT_EQ(r.out, "") << cmd;
      EXPECT_THAT(r.err, HasSubstr("filter path")) << cmd;
    }
  }
}

TEST_F(PathCommands, SnapshotsNeedASavedIndexOfThisWorkspace) {
  for (const char* cmd : {"snapshot-changed-paths", "snapshot-dirty-paths"}) {
    auto r = run({cmd});
    EXPECT_EQ(r.status, 2) << cmd;
    EXPECT_THAT(r.err, HasSubstr("index missing under ")) << cmd;
  }
  ASSERT_EQ(run({"index"}).status, 0);
  // Copy the saved index under the default directory of another workspace.
  TempDir other;
  write_tree(other.path(), {{"x.ts", "x\n"}});
  testsupport::git_commit_all(other.path());
  // Prints two lines, the git directory and then the commit hash, whose 40 characters are cut out
  // below.
  auto probe = testsupport::run_shell("cd '" + other.path() + "' && git rev-parse --absolute-git-dir HEAD");
  const std::string git_dir = probe.out.substr(0, probe.out.find('\n'));
  const std::string head = probe.out.substr(probe.out.find('\n') + 1, 40);
  auto mine = testsupport::run_shell("cd '" + ws.path() + "' && git rev-parse --absolute-git-dir HEAD");
  const std::string my_dir = mine.out.substr(0, mine.out.find('\n')) + "/velgrep/" +
                             mine.out.substr(mine.out.find('\n') + 1, 40);
  // The recursive copy creates only the last directory itself, so its parent must exist. Naming
  // the copy after the other workspace's HEAD lets the lookup find it, which leaves the workspace
  // check to reject it.
  std::filesystem::create_directories(git_dir + "/velgrep");
  std::filesystem::copy(my_dir, git_dir + "/velgrep/" + head, std::filesystem::copy_options::recursive);
  auto r = run_velgrep({"snapshot-dirty-paths", "--root", other.path()}, testsupport::isolated_env(home.path()));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "saved index belongs to a different workspace\n");
}

TEST_F(PathCommands, SnapshotsReportWhatChanged) {
  ASSERT_EQ(run({"index"}).status, 0);
  auto clean = run({"snapshot-dirty-paths"});
  ASSERT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(clean.out, "");

  // touch (same content, new time), edit, add, delete a file and a directory.
  const auto later = std::filesystem::last_write_time(ws / "a.ts") + std::chrono::seconds(5);
  // The new time alone makes a.ts count as changed, though its text is the same.
  std::filesystem::last_write_time(ws / "a.ts", later);
  write_file(ws / "b.ts", "beta, edited\n");
  write_file(ws / "dir/new.ts", "new\n");
  std::filesystem::remove(ws / "dir/d.ts");
  std::filesystem::remove_all(ws / "gone");
  write_file(ws / "ignored.ts", "changed but excluded\n");

  auto dirty = run({"snapshot-dirty-paths"});
  ASSERT_EQ(dirty.status, 0) << dirty.err;
  // The removed directory shows up as the file it held, and the excluded ignored.ts is left out.
  EXPECT_EQ(dirty.out, nul_list({"a.ts", "b.ts", "dir/d.ts", "dir/new.ts", "gone/e.ts"}));

  // The second a.ts tests that repeats are dropped, unlike in filter-paths. The directory gone is
  // no longer on disk, but the snapshot still holds gone/e.ts.
  auto changed = run({"snapshot-changed-paths"},
                     nul_list({"gone", "b.ts", "dir", "a.ts", "dir/d.ts", "never/was.ts", "dir/c.ts",
                               "x//y", "a.ts", "ignored.ts", "dir/new.ts"}));
  ASSERT_EQ(changed.status, 0) << changed.err;
  // A directory is always reported; an excluded but readable file the
  // snapshot does not hold counts as changed; unchanged and never-indexed
  // missing paths are not reported; each path once, in input order.
  EXPECT_EQ(changed.out, nul_list({"gone", "b.ts", "dir", "a.ts", "dir/d.ts", "ignored.ts", "dir/new.ts"}));
}

}  // namespace
