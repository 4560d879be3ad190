// Many small generated workspaces, each listed by collect_sources and by
// ripgrep; ignored_paths must agree with ripgrep's listing for every file and
// for paths that did not exist yet when it was asked.
//
// Left out on purpose, because our rules differ from ripgrep 13 there: ".jj"
// markers, directories named like excluded files (x.key/), names like
// credentials.X/...; each has its own test in walk_test.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "walk/walk.h"
#include "walk_test_util.h"

namespace {

using testsupport::write_file;

// Many of these names recur in kRules, so random rules hit random directories often; xa, for
// instance, meets both "x*" and "!xa/".
const std::vector<std::string> kDirs = {"src", "lib", "build", "gen", "a", "b", "sub", ".hidden", ".github",
                                        "node_modules", "out", "keep", "xa", "docs"};
const std::vector<std::string> kFiles = {
    "a.txt",   "b.log",  "x.log",       "keep.log",  "main.c",     "util.h",   "y.tmp",  "foo",
    "foo.",    "a.js",   "a.ts",        "README.md", ".env.local", ".eslintrc.json", "yarn.lock",
    "logo.png", "app.min.js", "notes",  "a b.txt",   "ab",         "a{b}.txt", "x1",     "ba",
    "foo ",    "Makefile", "z~",       "IMG.PNG",   "a.tar.gz.txt", "deps.lock", ".gitkeep"};
// The last entry is split into two literals because a hex escape takes every hex digit that
// follows; joined, the "f" of "foo" would become part of the \xbf escape.
const std::vector<std::string> kRules = {
    "*.log",   "!keep.log", "build/",   "/a",        "src/*.c",   "**/gen/**", "x*",        "!xa/",
    "a/**",    "*.{js,ts}", "[ab].txt", "a[!x]b",    "foo\\ ",    "#comment",  "\\#lit",    "*",
    "!*/",     "/build",    "sub/",     "!sub/**",   "*.h",       "b*",        ".hidden/",  "!.hidden",
    "out",     "**/keep",   "lib/**/*.c", "*~",      " foo",      "foo.",      "*.",        "docs/*",
    "!docs/README.md",      "gen",      "!*.c",      "ab",        "!ab",       "notes/",    "*.md",
    "**",      "!",         "/sub/*.txt", "a?.txt",  "[!a]*",     "Makefile\t", "*.txt",    "!a.txt",
    "src/",    "!/src/main.c", "lib",   "**/out/",   "docs/**",   "a/b",       "\xef\xbb\xbf" "foo"};

// Draws every random choice from one seeded engine, so a seed reproduces its workspace only while
// the draws keep their order. Adding or removing a draw changes everything drawn after it.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  // Gives 0 to n - 1, and n must be above zero because it is the divisor; any() therefore needs a
  // non-empty vector.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  bool chance(int percent) { return pick(100) < percent; }
  template <class T>
  const T& any(const std::vector<T>& v) {
    return v[static_cast<std::size_t>(pick(static_cast<int>(v.size())))];
  }

  // Rules are drawn with replacement, so one file may repeat or contradict itself. About one line
  // in ten ends in CRLF.
  std::string rules(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += any(kRules) + (chance(10) ? "\r\n" : "\n");
    return text;
  }

  // Empty files and files holding a NUL are made on purpose, as collect_sources leaves both out.
  // The explicit length 7 keeps the bytes after the NUL, where a plain C string would end.
  std::string content() {
    if (chance(8)) return "";
    if (chance(6)) return std::string("bin\0ary", 7);
    return "text " + std::to_string(pick(1000)) + "\n";
  }

  // Directories below `root`, created, as root-relative paths ("" = root).
  std::vector<std::string> tree(const std::string& root) {
    // Starting with the root entry means any(dirs) always has something to choose and that
    // top-level directories can be made.
    std::vector<std::string> dirs = {""};
    // Two to seven attempts, not directories: a duplicate or a parent that is too deep uses up an
    // attempt without making one.
    const int n = 2 + pick(6);
    for (int i = 0; i < n; ++i) {
      const std::string parent = any(dirs);
      // A parent such as "a/b/sub" already has two slashes, so directories go at most three levels
      // deep.
      if (std::count(parent.begin(), parent.end(), '/') >= 2) continue;
      const std::string d = parent.empty() ? any(kDirs) : parent + "/" + any(kDirs);
      if (std::find(dirs.begin(), dirs.end(), d) != dirs.end()) continue;
      ::mkdir((root + "/" + d).c_str(), 0777);
      // Only recorded directories are drawn as parents, so a parent has been handled before its
      // child and a single-level mkdir is enough.
      dirs.push_back(d);
    }
    return dirs;
  }

 private:
  std::mt19937 rng_;
};

// lstat looks at the link itself, so a dangling symbolic link counts as existing.
bool exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Returns the directories made (root-relative, "" for the root).
std::vector<std::string> make_workspace(Generator& g, const std::string& root, const std::string& home,
                                        std::vector<std::string>* files) {
  const auto dirs = g.tree(root);
  for (const auto& d : dirs) {
    const std::string base = d.empty() ? root : root + "/" + d;
    const int n = 1 + g.pick(5);
    for (int i = 0; i < n; ++i) {
      const std::string name = g.any(kFiles);
      const std::string p = base + "/" + name;
      // The same name can be drawn twice for one directory; skipping it keeps the entries in files
      // unique.
      if (exists(p)) continue;
      write_file(p, g.content());
      // Only these generated files are reported. Ignore files, repository markers and links are
      // checked through the listing comparison alone.
      files->push_back(d.empty() ? name : d + "/" + name);
    }
    for (const char* f : {".gitignore", ".ignore", ".rgignore"}) {
      if (g.chance(30)) write_file(base + "/" + f, g.rules(1 + g.pick(4)));
    }
  }
  // Repository markers: none, a .git directory at the root (with an
  // info/exclude), a .git file, or a nested repository.
  switch (g.pick(4)) {
    case 0: break;
    case 1:
      write_file(root + "/.git/HEAD", "ref: refs/heads/main\n");
      if (g.chance(50)) write_file(root + "/.git/info/exclude", g.rules(2));
      break;
    case 2: write_file(root + "/.git", "gitdir: nowhere\n"); break;
    case 3: {
      // The draw may pick the root entry, in which case the repository is not nested but sits at
      // the root.
      const std::string d = g.any(dirs);
      write_file(root + (d.empty() ? "" : "/" + d) + "/.git/HEAD", "x\n");
      break;
    }
  }
  // The global excludes file: the XDG default or core.excludesFile.
  ::unlink((home + "/.gitconfig").c_str());
  ::unlink((home + "/.config/git/ignore").c_str());
  ::unlink((home + "/gi").c_str());
  // One home directory serves all seeds, so the three unlinks above must come first; otherwise
  // case 0 would still run under the global rules of an earlier seed.
  switch (g.pick(3)) {
    case 0: break;
    case 1: write_file(home + "/.config/git/ignore", g.rules(2)); break;
    case 2:
      write_file(home + "/.gitconfig", "[core]\n\texcludesFile = ~/gi\n");
      write_file(home + "/gi", g.rules(2));
      break;
  }
  // The root may have no a.txt or src, and then these links dangle, which is a case worth listing
  // too.
  if (g.chance(20)) {
    ::symlink("a.txt", (root + "/link.txt").c_str());
    ::symlink("src", (root + "/linkdir").c_str());
  }
  return dirs;
}

// The order of steps matters: ask ignored_paths about existing and future paths, create the future
// ones, and only then take ripgrep's listing as the reference for both functions.
TEST(WalkParity, GeneratedWorkspacesAgreeWithRipgrep) {
  walktest::PrivateHome home;
  int compared_new = 0;
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    testsupport::TempDir tmp;
    const std::string root = *core::canonicalize(tmp.path());
    Generator g(seed);
    std::vector<std::string> files;
    const auto dirs = make_workspace(g, root, home.home(), &files);

    // Paths that do not exist yet, asked about before they are created.
    std::vector<std::string> fresh;
    for (int i = 0; i < 6; ++i) {
      std::string p = g.any(kDirs) + "/" + (g.chance(50) ? g.any(kDirs) + "/" : "") + g.any(kFiles);
      // Replaces the path with a name directly in the root, such as "foo-new", which no entry of
      // kFiles equals.
      if (g.chance(30)) p = g.any(kFiles) + "-new";
      bool blocked = exists(root + "/" + p);
      // Walks the parents of the path: for "a/b/foo" it tests "a" and then "a/b". A parent that
      // exists but is no directory, a link included, would keep the file from being created inside
      // the tree as asked.
      for (std::size_t s = p.find('/'); s != std::string::npos && !blocked; s = p.find('/', s + 1)) {
        struct stat st;
        blocked = ::lstat((root + "/" + p.substr(0, s)).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
      }
      if (!blocked && std::find(fresh.begin(), fresh.end(), p) == fresh.end()) fresh.push_back(p);
    }
    std::vector<std::string> asked = files;
    asked.insert(asked.end(), fresh.begin(), fresh.end());
    auto ignored = walk::ignored_paths(root, asked);
    ASSERT_TRUE(ignored) << ignored.error().message();
    for (const auto& p : fresh) write_file(root + "/" + p, "new\n");

    const auto listed = walktest::rg_files(root);
    std::vector<std::string> want;
    for (const auto& rel : listed) {
      // ripgrep lists empty and binary files as well, so the expectation drops files that are
      // empty or have a NUL in their first 8192 bytes.
      const std::string text = testsupport::read_file(root + "/" + rel);
      if (!text.empty() && text.substr(0, 8192).find('\0') == std::string::npos) want.push_back(rel);
    }
    // Only the expected list is sorted; the walk's own result is compared as it comes, which
    // checks its order as well.
    std::sort(want.begin(), want.end());
    auto got = walk::collect_sources(root, root);
    ASSERT_TRUE(got);
    ASSERT_EQ(walktest::rels(*got), want);

    for (const auto& p : asked) {
      // Compared with the raw listing and not with want, since ignored_paths judges by rules: an
      // empty file that ripgrep lists must not be reported as ignored.
      EXPECT_EQ(ignored->contains(p), !listed.contains(p)) << p;
    }
    compared_new += static_cast<int>(fresh.size());

    // A walk of a directory the rules keep lists exactly its part of the
    // full walk: the rules above it are in force.
    const auto full = walktest::rels(*got);
    for (const auto& d : dirs) {
      if (d.empty()) continue;
      auto gone = walk::ignored_paths(root, {d});
      ASSERT_TRUE(gone);
      // Directories that are ignored themselves are passed over; the comparison holds only for
      // those the rules keep.
      if (!gone->empty()) continue;
      std::vector<std::string> part;
      for (const auto& rel : full) {
        // The added slash keeps scope "a" from claiming a root file such as "ab".
        if (rel.starts_with(d + "/")) part.push_back(rel);
      }
      auto scoped = walk::collect_sources(root, root + "/" + d);
      ASSERT_TRUE(scoped);
      EXPECT_EQ(walktest::rels(*scoped), part) << "scope " << d;
    }
  }
  // Guards against a hollow pass: if nearly all future paths were blocked or duplicates, the loop
  // above would compare little. At most 6 * 200 = 1200 can be counted.
  EXPECT_GT(compared_new, 200);
}

}  // namespace
