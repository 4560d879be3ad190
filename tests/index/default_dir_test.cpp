/*
 * Checks where an index goes by default, comparing whole paths for a repository root, two
 * subdirectories, a directory outside the repository and a repository without a commit. With a
 * commit the path lies inside .git and is keyed by the head; otherwise it lies below the searched
 * directory itself.
 */
#include "index/default_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/file.h"
#include "support/process.h"

namespace {

using testsupport::TempDir;

std::string sh(const std::string& dir, const std::string& cmd) {
  testsupport::RunOptions o;
  o.cwd = dir;
  o.env = {{"HOME", dir}, {"GIT_CONFIG_NOSYSTEM", "1"},     {"GIT_AUTHOR_NAME", "t"},
           {"GIT_AUTHOR_EMAIL", "t@t"}, {"GIT_COMMITTER_NAME", "t"}, {"GIT_COMMITTER_EMAIL", "t@t"}};
  auto r = testsupport::run_shell(cmd, o);
  EXPECT_EQ(r.status, 0) << cmd << "\n" << r.err;
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

TEST(DefaultDir, Layouts) {
  TempDir tmp;
  const std::string root = *core::canonicalize(tmp.path());
  testsupport::write_file(root + "/pkg/web/a.ts", "x\n");
  testsupport::write_file(root + "/pkg/api/b.ts", "x\n");
  ::mkdir((root + "/plain").c_str(), 0777);
  sh(root, "git init -q && git add -A && git commit -qm init");
  const std::string head = sh(root, "git rev-parse HEAD");
  const std::string base = root + "/.git/velgrep/" + head;

  EXPECT_EQ(idx::default_dir(root), base);
  // A subdirectory's path from the top level is repeated under roots/, so web and api share no
  // directory with each other.
  EXPECT_EQ(idx::default_dir(root + "/pkg/web"), base + "/roots/pkg/web");
  EXPECT_EQ(idx::default_dir(root + "/pkg/api"), base + "/roots/pkg/api");

  TempDir other;
  const std::string outside = *core::canonicalize(other.path());
  EXPECT_EQ(idx::default_dir(outside), outside + "/.velmora/search-index");

  const std::string fresh = outside + "/fresh";
  ::mkdir(fresh.c_str(), 0777);
  sh(fresh, "git init -q");
  // With no commit there is no head to name a directory after, so .git is passed over.
  EXPECT_EQ(idx::default_dir(fresh), fresh + "/.velmora/search-index");

  // Nothing is created.
  struct stat st;
  EXPECT_NE(::stat((root + "/.git/velgrep").c_str(), &st), 0);
  EXPECT_NE(::stat((outside + "/.velmora").c_str(), &st), 0);
}

}  // namespace
