/*
 * Checks the git probe, its cached and started forms, the peek hint and the .git resolver, using
 * real repositories in temporary directories and a scripted git placed first on PATH. With real
 * repositories the expected values mostly come from git itself, run through sh; the scripted git
 * fixes the output and exit status and counts its runs. PATH belongs to the whole process, so a
 * FakeGit must exist before the call under test and puts the old value back when it goes. The
 * cached answers outlive a test, so the tests that use them name paths of their own, "/q" and
 * "/s".
 */
#include "git/git.h"
#include "git/git_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/file.h"
#include "support/process.h"

namespace {

using testsupport::run_shell;
using testsupport::TempDir;
using testsupport::write_file;

// Dereferences the result unchecked, so pass only paths that exist. Git reports resolved paths,
// and a temporary directory may be reached through a symbolic link.
std::string canonical(const std::string& p) { return *core::canonicalize(p); }

// Runs a shell command in `dir` with a private HOME and a fixed identity, so
// the user's git configuration plays no part.
std::string sh(const std::string& dir, const std::string& cmd) {
  testsupport::RunOptions o;
  o.cwd = dir;
  o.env = {{"HOME", dir}, {"GIT_CONFIG_NOSYSTEM", "1"},     {"GIT_AUTHOR_NAME", "t"},
           {"GIT_AUTHOR_EMAIL", "t@t"}, {"GIT_COMMITTER_NAME", "t"}, {"GIT_COMMITTER_EMAIL", "t@t"}};
  auto r = run_shell(cmd, o);
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; a failed
  // command is recorded and the test goes on.
  EXPECT_EQ(r.status, 0) << cmd << "\n" << r.err;
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

// The temporary directory itself becomes the repository, so whatever was created in it earlier
// lies inside the work tree from then on.
std::string make_repo(const TempDir& tmp) {
  const std::string root = canonical(tmp.path());
  write_file(root + "/a.txt", "hello\n");
  sh(root, "git init -q && git add a.txt && git commit -qm init");
  return root;
}

TEST(GitProbe, RepositoryTopLevelAndSubdirectory) {
  TempDir tmp;
  const std::string root = make_repo(tmp);
  const std::string head = sh(root, "git rev-parse HEAD");
  ASSERT_EQ(head.size(), 40u);

  auto info = git::probe(root);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->git_dir, root + "/.git");
  EXPECT_EQ(info->toplevel, root);
  EXPECT_EQ(info->head, head);

  ::mkdir((root + "/pkg").c_str(), 0777);
  // pkg has no .git of its own; the answer comes from the enclosing repository and still names its
  // top level.
  auto sub = git::probe(root + "/pkg");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->toplevel, root);
  EXPECT_EQ(sub->head, head);
}

TEST(GitProbe, AbsentWithoutCommitOutsideRepositoryAndForNonUtf8Root) {
  TempDir tmp;
  const std::string base = canonical(tmp.path());
  ::mkdir((base + "/fresh").c_str(), 0777);
  sh(base + "/fresh", "git init -q");
  // After init alone HEAD names a branch that has no commit yet, so there is no head to report.
  EXPECT_FALSE(git::probe(base + "/fresh"));

  ::mkdir((base + "/plain").c_str(), 0777);
  // Has to run before make_repo turns base into a repository, since git would then find that one
  // from here.
  EXPECT_FALSE(git::probe(base + "/plain"));
  EXPECT_FALSE(git::probe(base + "/does-not-exist"));

  // Inside a repository git would answer, so absence shows it never ran.
  const std::string repo = make_repo(tmp);
  const std::string bad = repo + "/bad\xff";
  // Asserted, so that a failed mkdir cannot pass for the refusal being tested.
  ASSERT_EQ(::mkdir(bad.c_str(), 0777), 0);
  EXPECT_FALSE(git::probe(bad));
}

TEST(GitProbe, DetachedHeadNamesTheCommit) {
  TempDir tmp;
  const std::string root = make_repo(tmp);
  // HEAD~1 is the first commit while the branch stays on the second, so reporting the branch tip
  // would fail below.
  sh(root, "echo more >> a.txt && git commit -qam second && git checkout -q --detach HEAD~1");
  auto info = git::probe(root);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->head, sh(root, "git rev-parse HEAD"));
}

// A stand-in `git` first on PATH, printing `output` and exiting with `status`.
class FakeGit {
 public:
  // The output sits in a file that the script prints with cat, so quotes and odd bytes need no
  // shell escaping. The line on stderr must not leak into what the probe parses. The old PATH
  // stays behind the new entry so that cat is still found.
  FakeGit(const std::string& output, int status) {
    const std::string script = dir_.path() + "/git";
    write_file(dir_.path() + "/out", output);
    write_file(script, "#!/bin/sh\necho run >> '" + dir_.path() + "/count'\necho noise >&2\ncat '" +
                           dir_.path() + "/out'\nexit " + std::to_string(status) + "\n");
    ::chmod(script.c_str(), 0755);
    old_path_ = std::getenv("PATH");
    ::setenv("PATH", (dir_.path() + ":" + old_path_).c_str(), 1);
  }
  ~FakeGit() { ::setenv("PATH", old_path_.c_str(), 1); }
  // The script appends one line for each run, so the newlines give the number of runs.
  int runs() const {
    std::string c = testsupport::read_file(dir_.path() + "/count");
    return static_cast<int>(std::count(c.begin(), c.end(), '\n'));
  }

 private:
  TempDir dir_;
  std::string old_path_;
};

// The accepted cases fit one reading: of the lines that are not blank, the first three are git
// directory, top level and head, and later ones are ignored. " abc123 " is 8 characters long but 6
// once trimmed, so it fails only if the length is taken after trimming.
TEST(GitProbe, OutputShapes) {
  const std::string head = "0123456789abcdef0123456789abcdef01234567";
  struct Case {
    std::string out;
    int status;
    bool present;
  } cases[] = {
      {"/r/.git\n/r\n" + head + "\n", 0, true},
      {"/r/.git\r\n/r\r\n" + head + "\r\n", 0, true},
      {"\n/r/.git\n\n\r\n/r\n\n" + head, 0, true},  // blank lines, no final terminator
      {"/r/.git\n/r\n  " + head + "\t\xc2\xa0\n", 0, true},  // head trimmed of Unicode spaces
      {"/r/.git\n/r\n" + head + "\nextra\n", 0, true},
      {"/r/.git\n/r\n" + head + "\n", 1, false},
      {"/r/.git\n/r\n", 0, false},
      {"/r/.git\n/r\n abc123 \n", 0, false},  // shorter than 7 after trimming
      {"/r/.git\n/r\xff\n" + head + "\n", 0, false},  // not UTF-8
  };
  for (const auto& c : cases) {
    // Made anew and destroyed in each pass, so PATH does not pile up entries from earlier cases.
    FakeGit fake(c.out, c.status);
    auto info = git::probe("/r");
    ASSERT_EQ(info.has_value(), c.present) << c.out;
    if (!info) continue;
    EXPECT_EQ(info->git_dir, "/r/.git");
    EXPECT_EQ(info->toplevel, "/r");
    EXPECT_EQ(info->head, head);
  }
}

TEST(GitProbe, MissingGitAndCachedAnswer) {
  {
    // The inner block restores PATH before FakeGit saves it; otherwise the script would inherit a
    // PATH without cat.
    const std::string old = std::getenv("PATH");
    ::setenv("PATH", "/nonexistent", 1);
    EXPECT_FALSE(git::probe("/"));
    ::setenv("PATH", old.c_str(), 1);
  }
  FakeGit fake("/q/.git\n/q\n0123456789\n", 0);
  const auto& a = git::probe_cached("/q");
  const auto& b = git::probe_cached("/q");
  ASSERT_TRUE(a);
  // Equal addresses show that the second call returned the stored answer, not a fresh one with the
  // same contents.
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(fake.runs(), 1);
  // The plain probe goes past the cache, which takes the count from 1 to 2.
  git::probe("/q");
  EXPECT_EQ(fake.runs(), 2);
}

}  // namespace

namespace {

// Five calls name "/s", three to start and two to collect, and together they may run git once.
TEST(GitProbe, StartedProbeIsCollectedOnce) {
  FakeGit fake("/s/.git\n/s\n0123456789\n", 0);
  git::start_probe("/s");
  git::start_probe("/s");  // already started: no second git
  const auto& a = git::probe_cached("/s");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->toplevel, "/s");
  EXPECT_EQ(&a, &git::probe_cached("/s"));
  git::start_probe("/s");  // already answered
  EXPECT_EQ(fake.runs(), 1);
}

// The hint agrees with the probe where it answers at all, and declines every
// layout it does not read.
TEST(GitProbe, PeekAgreesWithTheProbeOrDeclines) {
  TempDir tmp;
  const std::string root = make_repo(tmp);
  // An ASSERT in here leaves only the lambda, so the layouts after a failed one are still tried.
  auto same_as_probe = [&](const std::string& why, const std::string& where) {
    auto hint = git::peek(where);
    auto info = git::probe(where);
    ASSERT_TRUE(hint) << why;
    ASSERT_TRUE(info) << why;
    EXPECT_EQ(hint->git_dir, info->git_dir) << why;
    EXPECT_EQ(hint->toplevel, info->toplevel) << why;
    EXPECT_EQ(hint->head, info->head) << why;
  };
  same_as_probe("branch with a loose ref", root);
  sh(root, "echo more >> a.txt && git commit -qam second && git checkout -q --detach HEAD~1");
  same_as_probe("detached HEAD", root);

  ::mkdir((root + "/pkg").c_str(), 0777);
  // The probe would answer here by walking up; the hint looks for .git in the given directory
  // only.
  EXPECT_FALSE(git::peek(root + "/pkg")) << "subdirectory of the work tree";
  // pack-refs moves the branch out of its loose file into packed-refs, where the hint now has to
  // find it.
  sh(root, "git checkout -q -b packed && git pack-refs --all");
  same_as_probe("packed ref", root);
  // The commit writes a loose ref while packed-refs keeps the older hash, so the loose one must
  // win.
  sh(root, "echo again >> a.txt && git commit -qam third");
  same_as_probe("loose ref over an older packed one", root);
  write_file(root + "/.git/HEAD", "ref: refs/heads/unborn\n");
  EXPECT_FALSE(git::peek(root)) << "a branch without a commit";
  // Puts HEAD back on a branch with a commit, which the new work tree needs as its starting point.
  write_file(root + "/.git/HEAD", "ref: refs/heads/packed\n");
  const std::string linked = canonical(tmp.path()) + "/linked";
  sh(root, "git worktree add -q " + linked);
  same_as_probe("linked work tree (.git is a file naming its git directory)", linked);
  std::string climb = "gitdir: ";
  // Forty steps up are meant to exceed the depth of linked. That directory lies inside root, so a
  // hint that walked up instead of declining would still find a repository.
  for (int i = 0; i < 40; ++i) climb += "../";
  write_file(linked + "/.git", climb + "\n");
  EXPECT_FALSE(git::peek(linked)) << "a git directory above /";
  TempDir plain;
  EXPECT_FALSE(git::peek(canonical(plain.path()))) << "no repository";
}

}  // namespace

namespace {

// One resolver for `.git`: a directory, a linked work tree's file, and the
// pointer files' spellings (relative or absolute, with or without "./").
TEST(GitDirs, DirectoryLinkedWorkTreeAndCommondirSpellings) {
  TempDir tmp;
  const std::string root = make_repo(tmp);
  auto plain = git::resolve_git_dirs(root);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->git_dir, root + "/.git");
  EXPECT_FALSE(plain->linked);
  EXPECT_FALSE(plain->common_dir);
  // Without a separate common directory, common() falls back to the git directory.
  EXPECT_EQ(plain->common(), root + "/.git");

  const std::string linked = canonical(tmp.path()) + "/linked";
  sh(root, "git worktree add -q " + linked);
  // A linked work tree has its own directory below root/.git/worktrees, while common() leads back
  // to root/.git.
  auto wt = git::resolve_git_dirs(linked);
  ASSERT_TRUE(wt);
  EXPECT_EQ(wt->git_dir, sh(linked, "git rev-parse --absolute-git-dir"));
  EXPECT_TRUE(wt->linked);
  EXPECT_EQ(wt->common(), canonical(sh(linked, "git rev-parse --path-format=absolute --git-common-dir")));

  // Hand-made layouts: work tree w, git dir w/../g, common dir g/c or elsewhere.
  const std::string base = canonical(tmp.path());
  // The order matters, as mkdir creates no parents: /g comes before /g/c.
  for (const char* d : {"/w", "/g", "/g/c", "/g/info", "/abs"}) ::mkdir((base + d).c_str(), 0777);
  // The two pointers start from different places: "../g" in w/.git is taken from w and gives
  // base/g, while "../abs" in g/commondir is taken from g and gives base/abs. An empty git_dir
  // means that the resolver must give no answer.
  struct Case {
    std::string dot_git, commondir;  // commondir "" for none
    std::optional<std::string> git_dir, common;
  } cases[] = {
      {"gitdir: ../g\n", "c\n", base + "/g", base + "/g/c"},  // relative without a leading "."
      {"gitdir: ../g\r\n", "./c\r\n", base + "/g", base + "/g/c"},
      {"gitdir: " + base + "/g\n", base + "/abs\n", base + "/g", base + "/abs"},
      {"gitdir: ../g\n", "../abs", base + "/g", base + "/abs"},
      {"gitdir: ../g\n", "", base + "/g", std::nullopt},  // a submodule's: no common directory
      {"gitdir: ../missing\n", "", std::nullopt, std::nullopt},
      {"gitdir: ../g\n", "missing\n", std::nullopt, std::nullopt},
      {"not a pointer\n", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dot_git + " / " + c.commondir);
    // Both pointer files are reset for each case; a commondir left from the case before would give
    // the submodule case a common directory.
    write_file(base + "/w/.git", c.dot_git);
    ::unlink((base + "/g/commondir").c_str());
    if (!c.commondir.empty()) write_file(base + "/g/commondir", c.commondir);
    auto dirs = git::resolve_git_dirs(base + "/w");
    ASSERT_EQ(dirs.has_value(), c.git_dir.has_value());
    if (!dirs) continue;
    EXPECT_EQ(dirs->git_dir, *c.git_dir);
    // Holds for the submodule case too: linked tells that .git is a file, not that a common
    // directory exists.
    EXPECT_TRUE(dirs->linked);
    EXPECT_EQ(dirs->common_dir, c.common);
  }
  TempDir none;
  EXPECT_FALSE(git::resolve_git_dirs(canonical(none.path())));
}

}  // namespace
