/*
 * Runs the source walk on real trees built in temporary directories and compares what it lists
 * with hand-written expectations. Most walks go through listing(), which reduces the result to
 * root-relative names and keeps the order, so expected lists must be in byte order. Each
 * CollectSources test creates its PrivateHome before walking, whereas the SourceFile tests, which
 * look up single files, do without one. The last test pins the built-in exclusion list and the set
 * made from it.
 */
#include "walk/walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "core/file.h"
#include "walk_test_util.h"

namespace {

using testsupport::TempDir;
using testsupport::write_file;

// Resolves links in the temporary path first, because expected paths are built by appending to
// this string and compared as text.
std::string canonical(const TempDir& t) { return *core::canonicalize(t.path()); }

// A failed walk is recorded with EXPECT, since gtest's ASSERT macros cannot be used in a function
// that returns a value; the caller then compares against an empty list.
std::vector<std::string> listing(const std::string& root, const std::string& scope) {
  auto files = walk::collect_sources(root, scope);
  EXPECT_TRUE(files) << files.error().message();
  return files ? walktest::rels(*files) : std::vector<std::string>{};
}

TEST(CollectSources, ExclusionGlobsAndHiddenFiles) {
  walktest::PrivateHome home;
  TempDir tmp;
  const std::string root = canonical(tmp);
  const char* excluded[] = {"node_modules/pkg/index.js", ".git/HEAD", "yarn.lock", "dist/app.min.js",
                            "assets/logo.svg", ".env", "config/.env.production", "web/.envs/x.ts",
                            "deps.lock", "poetry.lock", "a/b.lockb", ".velmora/search-index/x",
                            "credentials.d/foo.json", "a/.ssh/id_ed25519.pub"};
  // Near misses: IMG.PNG differs from an excluded name only in case, w/.git is a plain file with
  // nothing below it, and x.key and lib.min.js are directories whose names merely look like
  // excluded files.
  const char* kept[] = {".github/workflows/ci.yml", ".eslintrc.json", "environment.ts", "lock.ts",
                        "IMG.PNG", ".ssh/known_hosts", "w/.git", "a.tar.gz.txt", "x.key/readme.md",
                        "lib.min.js/a.ts"};
  for (const char* p : excluded) write_file(root + "/" + p, "text\n");
  for (const char* p : kept) write_file(root + "/" + p, "text\n");
  std::vector<std::string> want(std::begin(kept), std::end(kept));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(listing(root, root), want);
}

TEST(CollectSources, GitignoreCountsOnlyInsideARepository) {
  walktest::PrivateHome home;
  // No marker at all, a marker of either kind in the root, and one in the directory above it.
  for (const char* marker : {"", ".git", ".jj", "../.git"}) {
    SCOPED_TRACE(marker);
    TempDir tmp;
    const std::string top = canonical(tmp);
    // The root sits one level down so that "../.git" still falls inside the temporary directory.
    const std::string root = top + "/ws";
    write_file(root + "/.gitignore", "*.log\n");
    write_file(root + "/.ignore", "*.tmp\n");
    write_file(root + "/.rgignore", "*.out\n");
    for (const char* f : {"x.log", "y.tmp", "z.out", "keep.c"}) write_file(root + "/" + f, "text\n");
    if (*marker) ::mkdir((root + "/" + marker).c_str(), 0777);
    const bool repo = *marker != 0;
    std::vector<std::string> want = {".gitignore", ".ignore", ".rgignore", "keep.c"};
    // Only x.log depends on the marker. y.tmp and z.out are dropped in all four cases, as .ignore
    // and .rgignore count without a repository.
    if (!repo) want.push_back("x.log");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(listing(root, root), want);
  }
}

TEST(CollectSources, ContentScreeningLinksOrderAndScope) {
  walktest::PrivateHome home;
  TempDir tmp;
  const std::string root = canonical(tmp);
  write_file(root + "/b", "b\n");
  write_file(root + "/a/z", "z\n");
  write_file(root + "/a.txt", "a\n");
  write_file(root + "/a-b", "x\n");
  write_file(root + "/a0", "x\n");
  write_file(root + "/empty.c", "");
  // The length is given because a plain C string would end at the NUL and leave just "x".
  write_file(root + "/nul.c", std::string("x\0y", 3));
  // The NUL is at offset 8192, one past the first 8192 bytes, so this file is still listed as
  // text.
  write_file(root + "/late-nul.c", std::string(8192, 'x') + std::string(1, '\0'));
  write_file(root + "/src/util/a.ts", "a\n");
  ::symlink("a.txt", (root + "/link.txt").c_str());
  ::symlink("src", (root + "/linkdir").c_str());
  ::mkfifo((root + "/fifo").c_str(), 0666);
  // Whole relative paths are compared byte by byte: '-' is 0x2d, '.' 0x2e, '/' 0x2f and '0' 0x30,
  // so a/z falls between a.txt and a0. The empty file, the one with an early NUL, both links and
  // the fifo are absent.
  const std::vector<std::string> want = {"a-b", "a.txt", "a/z", "a0", "b", "late-nul.c", "src/util/a.ts"};
  EXPECT_EQ(listing(root, root), want);
  // Names stay relative to the root even when the walk starts further down.
  EXPECT_EQ(listing(root, root + "/src/util"), std::vector<std::string>{"src/util/a.ts"});
  // A scope that does not exist gives an empty list, not an error.
  EXPECT_EQ(listing(root, root + "/missing"), std::vector<std::string>{});

  auto files = walk::collect_sources(root, root);
  ASSERT_TRUE(files);
  // Index 2 is a/z in the order expected above.
  const auto& z = (*files)[2];
  EXPECT_EQ(z.path, root + "/a/z");
  EXPECT_EQ(z.size, 2u);
  struct stat st;
  ::stat(z.path.c_str(), &st);
  const struct timespec mtime = core::modification_time(st);
  // Whole milliseconds, rounded down: 5 s and 1999999 ns would give 5001.
  EXPECT_EQ(z.mtime_ms, static_cast<std::uint64_t>(mtime.tv_sec) * 1000 + mtime.tv_nsec / 1000000);
}

// A file the caller vouches for is listed without its screening read; the
// rules, the exclusion globs, links and empty files still apply, and every
// other file is screened as usual.
TEST(CollectSources, ScreenedFilesSkipTheBinaryCheck) {
  walktest::PrivateHome home;
  TempDir tmp;
  const std::string root = canonical(tmp);
  ::mkdir((root + "/.git").c_str(), 0777);
  write_file(root + "/.gitignore", "ignored.c\n");
  for (const char* f : {"vouched.c", "ignored.c", "yarn.lock", "other.c"}) {
    // All four files hold a NUL, so being listed can only come from the callback vouching for
    // them.
    write_file(root + "/" + f, std::string("x\0y", 3));
  }
  write_file(root + "/text.c", "text\n");
  write_file(root + "/empty.c", "");
  ::symlink("vouched.c", (root + "/link.c").c_str());
  std::vector<std::string> asked;
  std::mutex m;
  // The lock lets the callback be run from several threads at once, as it appends to a shared
  // vector.
  const walk::Screened screened = [&](std::string_view rel, std::uint64_t mtime_ms, std::uint64_t size) {
    std::lock_guard lock(m);
    asked.emplace_back(rel);
    EXPECT_NE(mtime_ms, 0u);
    return (rel == "vouched.c" || rel == "empty.c") && size != 0;
  };
  auto files = walk::collect_sources(root, root, &screened);
  ASSERT_TRUE(files) << files.error().message();
  // vouched.c is listed in spite of its NUL, while other.c, which nobody vouches for, is screened
  // and dropped.
  EXPECT_EQ(walktest::rels(*files), (std::vector<std::string>{".gitignore", "text.c", "vouched.c"}));
  EXPECT_EQ((*files)[2].size, 3u);
  EXPECT_EQ((*files)[2].path, root + "/vouched.c");
  std::sort(asked.begin(), asked.end());
  // Files dropped by a rule or a glob, the empty file and the link never reach the callback, and
  // the others reach it once each. The list is sorted first so that the order of the calls does
  // not matter.
  EXPECT_EQ(asked, (std::vector<std::string>{".gitignore", "other.c", "text.c", "vouched.c"}));
}

TEST(CollectSources, ScopeSeesTheRulesAboveIt) {
  walktest::PrivateHome home;
  TempDir tmp;
  const std::string root = canonical(tmp);
  ::mkdir((root + "/.git").c_str(), 0777);
  // The first rule is anchored at the root, so a walk that starts in pkg must still match it
  // against pkg/gen and not against gen.
  write_file(root + "/.gitignore", "/pkg/gen/\n*.log\n");
  write_file(root + "/pkg/.ignore", "skip.c\n");
  for (const char* f : {"pkg/a.c", "pkg/skip.c", "pkg/x.log", "pkg/gen/g.c", "pkg/sub/s.c"}) {
    write_file(root + "/" + f, "x\n");
  }
  EXPECT_EQ(listing(root, root + "/pkg"), (std::vector<std::string>{"pkg/.ignore", "pkg/a.c", "pkg/sub/s.c"}));
  EXPECT_EQ(listing(root, root + "/pkg/sub"), std::vector<std::string>{"pkg/sub/s.c"});
}

// info/exclude is read from the common directory of a linked work tree,
// however its git directory spells the way there; a submodule-style `.git`
// file (no common directory) brings none, as in ripgrep.
TEST(CollectSources, InfoExcludeOfALinkedWorkTree) {
  walktest::PrivateHome home;
  // The first entry leads from repo/worktrees/ws up to repo, the second to a directory below it.
  // The empty one means that no commondir file is written, and ABS stands in for an absolute path
  // known only at run time.
  for (const char* commondir : {"../..\n", "common\n", "", "ABS"}) {
    SCOPED_TRACE(commondir);
    TempDir tmp;
    const std::string top = canonical(tmp);
    const std::string root = top + "/ws";
    // The path is relative to the directory holding this file, so it leads to repo/worktrees/ws
    // beside the root.
    write_file(root + "/.git", "gitdir: ../repo/worktrees/ws\n");
    write_file(top + "/repo/worktrees/ws/HEAD", "ref: refs/heads/main\n");
    write_file(top + "/repo/info/exclude", "*.secret\n");
    write_file(top + "/repo/worktrees/ws/common/info/exclude", "*.secret\n");
    const std::string line = std::string(commondir) == "ABS" ? top + "/repo\n" : std::string(commondir);
    if (!line.empty()) write_file(top + "/repo/worktrees/ws/commondir", line);
    for (const char* f : {"a.c", "b.secret"}) write_file(root + "/" + f, "x\n");
    // Without a common directory no exclude file is read and b.secret stays. The .git entry is
    // listed each time because here it is a regular file.
    const std::vector<std::string> want =
        line.empty() ? std::vector<std::string>{".git", "a.c", "b.secret"} : std::vector<std::string>{".git", "a.c"};
    EXPECT_EQ(listing(root, root), want);
  }
}

TEST(CollectSources, NonUtf8NamesBecomeReplacementCharacters) {
  walktest::PrivateHome home;
  TempDir tmp;
  const std::string root = canonical(tmp);
  write_file(root + "/d\xff/a.c", "x\n");
  write_file(root + "/b.c", "x\n");
  write_file(root + "/\xef\xbf\xbe.c", "x\n");  // U+FFFE sorts after U+FFFD
  auto files = walk::collect_sources(root, root);
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 3u);
  EXPECT_EQ((*files)[0].rel, "b.c");
  EXPECT_EQ((*files)[1].rel, "d\xef\xbf\xbd/a.c");
  // rel carries the replacement character, but path keeps the raw byte, without which the file
  // could not be opened.
  EXPECT_EQ((*files)[1].path, root + "/d\xff/a.c");
  EXPECT_EQ((*files)[2].rel, "\xef\xbf\xbe.c");
}

TEST(SourceFile, OneFile) {
  TempDir tmp;
  const std::string root = canonical(tmp);
  write_file(root + "/a.ts", "hello\n");
  write_file(root + "/empty.ts", "");
  write_file(root + "/bin.ts", std::string("\0", 1));
  write_file(root + "/node_modules/x.js", "x\n");  // the globs are not consulted
  ::mkdir((root + "/dir").c_str(), 0777);
  ::symlink("a.ts", (root + "/link.ts").c_str());

  auto a = walk::source_file(root, "a.ts");
  // Two layers are checked: the call succeeded, and it found a file to return.
  ASSERT_TRUE(a && *a);
  EXPECT_EQ((*a)->path, root + "/a.ts");
  EXPECT_EQ((*a)->rel, "a.ts");
  EXPECT_EQ((*a)->size, 6u);
  auto nm = walk::source_file(root, "node_modules/x.js");
  ASSERT_TRUE(nm);
  EXPECT_TRUE(*nm);
  // None of these is an error: a missing, empty, binary, non-regular or linked file, and even a
  // path that runs through a regular file, all give success without a value.
  for (const char* rel : {"gone.ts", "empty.ts", "bin.ts", "dir", "link.ts", "a.ts/x"}) {
    auto r = walk::source_file(root, rel);
    ASSERT_TRUE(r) << rel;
    EXPECT_FALSE(*r) << rel;
  }
}

TEST(SourceFile, UnsearchableParentIsAnError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root searches any directory";
  TempDir tmp;
  const std::string root = canonical(tmp);
  write_file(root + "/locked/a.ts", "x\n");
  ::chmod((root + "/locked").c_str(), 0);
  // The mode is restored straight after the call, before an assertion can leave the test, so the
  // directory is searchable again when tmp is destroyed.
  auto r = walk::source_file(root, "locked/a.ts");
  ::chmod((root + "/locked").c_str(), 0755);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain().front(), "reading metadata for " + root + "/locked/a.ts");
}

TEST(ExtraIgnoreSet, ListOrderAndUnion) {
  // Pins the order by its first, 35th and last entries; inserting a glob before index 34 shifts
  // the middle one.
  EXPECT_EQ(walk::kExclusionGlobs.front(), "**/.velmora/**");
  EXPECT_EQ(walk::kExclusionGlobs[34], "**/.env*");
  EXPECT_EQ(walk::kExclusionGlobs.back(), "**/*.min.css");
  auto set = walk::extra_ignore_set();
  ASSERT_TRUE(set);
  // Adding or removing an exclusion glob means changing this count as well.
  EXPECT_EQ(set->size(), 141u);
  EXPECT_TRUE(set->is_match("a/b/c.min.css"));
  EXPECT_FALSE(set->is_match("a/b/c.css"));
}

}  // namespace
