// Indexes across commits: a new commit's index derived from an earlier one
// must equal a full build byte for byte, read only what changed, never draw
// on an index of another root or a damaged one, and the default location
// keeps only the most recent commits' directories.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/file.h"
#include "support/process.h"
#include "support/workspace.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;
using testsupport::write_tree;
using ::testing::HasSubstr;

const char* const kIndexFiles[] = {"index.bin", "postings.bin", "metadata.json"};

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void set_mtime_ms(const std::string& path, std::int64_t ms) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ms / 1000;
  times[0].tv_nsec = times[1].tv_nsec = (ms % 1000) * 1000000;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::int64_t mtime_ms(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  const struct timespec t = core::modification_time(st);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A git work tree whose files all look an hour old, so that none of them is
// racily clean against an index written now.
class Repo {
 public:
  Repo() : env_(testsupport::isolated_env(home_.path())) {}

  const std::string& root() const { return ws_.path(); }
  std::string operator/(const std::string& rel) const { return ws_ / rel; }

  void write(const std::map<std::string, std::string>& files) { write_tree(root(), files); }
  // Gives every file of the work tree the same time an hour ago (the same
  // each call: a file left alone keeps its time).
  void age_all() {
    const std::int64_t old = created_ms_ - 3600 * 1000;
    for (const auto& e : fs::recursive_directory_iterator(root())) {
      if (e.path().string().find("/.git") != std::string::npos) continue;
      std::error_code ec;
      if (e.is_regular_file(ec)) set_mtime_ms(e.path().string(), old);
    }
  }
  std::string commit(const std::string& message = "commit") { return testsupport::git_commit_all(root(), message); }

  testsupport::ProcessResult velgrep(std::vector<std::string> args) const {
    args.insert(args.begin() + 1, {"--root", root()});
    return testsupport::run_velgrep(args, env_);
  }
  std::string store() const { return ws_ / ".git/velgrep"; }
  std::string index_dir(const std::string& head) const { return store() + "/" + head; }

  // The directories of the default location.
  std::set<std::string> stored() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(store())) out.insert(e.path().filename().string());
    return out;
  }

 private:
  std::int64_t created_ms_ = now_ms();
  TempDir ws_, home_;
  testsupport::RunOptions env_;
};

// The files read by a build, from its last progress line; 0 without one.
int files_read(const std::string& err) {
  const auto at = err.rfind("indexing ");
  if (at == std::string::npos) return 0;
  return std::stoi(err.substr(err.find('/', at) + 1));
}

// Whether two index directories hold the same bytes.
void expect_same_index(const std::string& a, const std::string& b) {
  for (const char* f : kIndexFiles) {
    EXPECT_EQ(read_file(a + "/" + f), read_file(b + "/" + f)) << f << " of " << a << " and " << b;
  }
}

// Derives the index of HEAD from the previous commit's and checks it against
// a full build of the same tree. Returns the files the derive read.
int derive_and_compare(const Repo& repo, const std::string& head, const TempDir& scratch) {
  auto derived = repo.velgrep({"index"});
  EXPECT_EQ(derived.status, 0) << derived.err;
  EXPECT_THAT(derived.out, HasSubstr(repo.index_dir(head)));
  auto full = repo.velgrep({"index", "--rebuild", "--index", scratch / "full"});
  EXPECT_EQ(full.status, 0) << full.err;
  expect_same_index(repo.index_dir(head), scratch / "full");
  return files_read(derived.err);
}

TEST(Derive, EqualsAFullBuildAfterEveryKindOfChange) {
  Repo repo;
  TempDir scratch;
  repo.write({{".gitignore", "gen/\n"},
              {"keep/a.c", "int alpha_keep = 1;\n"},
              {"keep/b.c", "int beta_keep = 2;\n"},
              {"keep/tiny.c", "ab\n"},  // no trigram: a read that failed would look the same
              {"edit.c", "int edited_before;\n"},
              {"same_size.c", "int samesize_aaa;\n"},
              {"gone.c", "int deleted_file;\n"},
              {"old_name.c", "int renamed_file;\n"},
              {"to_binary.c", "int turns_binary;\n"},
              {"to_empty.c", "int turns_empty;\n"},
              {"touched.c", "int touched_only;\n"},
              {"gen/out.c", "int generated_one;\n"},
              {"docs/guide.md", "the docs_guide\n"}});
  repo.age_all();
  repo.commit("first");
  auto first = repo.velgrep({"index"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(files_read(first.err), 12);

  repo.write({{"edit.c", "int edited_after_change_longer;\n"},
              {"same_size.c", "int samesize_bbb;\n"},
              {"new.c", "int added_file;\n"},
              {"to_empty.c", ""},
              {"gen/more.c", "int generated_two;\n"},
              {".gitignore", "docs/\n"}});
  write_file(repo / "to_binary.c", std::string("int turns\0binary;\n", 18));
  fs::remove(repo / "gone.c");
  fs::rename(repo / "old_name.c", repo / "new_name.c");
  set_mtime_ms(repo / "touched.c", now_ms());
  const std::string head = repo.commit("second");
  // Read: edit.c, same_size.c, new.c, new_name.c, touched.c, gen/out.c,
  // gen/more.c, .gitignore, and keep/tiny.c (recorded without trigrams).
  EXPECT_EQ(derive_and_compare(repo, head, scratch), 9);

  auto hit = repo.velgrep({"search", "-e", "generated_\\w+|samesize_\\w+|docs_guide|deleted_file"});
  EXPECT_EQ(hit.status, 0) << hit.err;
  EXPECT_EQ(hit.out, "gen/more.c:1:int generated_two;\ngen/out.c:1:int generated_one;\nsame_size.c:1:int samesize_bbb;\n");
}

// A file changed without a change of size or time is caught only when its
// time is not safely older than the index it was recorded in: then it is
// read again, whatever its time says.
TEST(Derive, RacilyCleanFilesAreReadAgain) {
  Repo repo;
  TempDir scratch;
  repo.write({{"racy.c", "int racy_before;\n"}, {"newer.c", "int newer_before;\n"}, {"old.c", "int old_file;\n"}});
  const std::string first = repo.index_dir(repo.commit("first"));
  const std::int64_t t = now_ms() - 3600 * 1000;
  set_mtime_ms(repo / "old.c", t - 60 * 1000);  // a minute older than the index: safe
  set_mtime_ms(repo / "racy.c", t);             // the same millisecond as the index
  set_mtime_ms(repo / "newer.c", t + 5000);     // newer than the index (a clock set back)
  ASSERT_EQ(repo.velgrep({"index"}).status, 0);
  for (const char* f : kIndexFiles) set_mtime_ms(first + "/" + f, t);

  // Same sizes, times put back: only the times of the index tell.
  for (const char* rel : {"racy.c", "newer.c"}) {
    const std::int64_t recorded = mtime_ms(repo / rel);
    std::string text = read_file(repo / rel);
    text.replace(text.find("before"), 6, "after_");
    write_file(repo / rel, text);
    set_mtime_ms(repo / rel, recorded);
  }
  const std::string head = repo.commit("second");
  EXPECT_EQ(derive_and_compare(repo, head, scratch), 2);
  auto hit = repo.velgrep({"search", "-e", "(racy|newer)_after_"});
  EXPECT_EQ(hit.out, "newer.c:1:int newer_after_;\nracy.c:1:int racy_after_;\n") << hit.err;
}

// The newest sibling must not serve when it is of another root or damaged.
// Each plant is an index of other text under the same names, sizes and
// times: had it served, the new index would lack the real trigrams.
TEST(Derive, NeverFromAnotherRootOrADamagedIndex) {
  struct Case {
    std::string name;
    bool other_root;
    void (*damage)(const std::string& dir);
  };
  const std::vector<Case> cases = {
      {"another root", true, nullptr},
      {"postings cut short", false,
       [](const std::string& dir) {
         const std::string p = read_file(dir + "/postings.bin");
         write_file(dir + "/postings.bin", p.substr(0, p.size() / 2));
       }},
      {"a posting changed", false,
       [](const std::string& dir) {
         std::string p = read_file(dir + "/postings.bin");
         p[8] ^= 1;  // the first id of the first list
         write_file(dir + "/postings.bin", p);
       }},
      {"a record removed", false,
       [](const std::string& dir) {
         std::string meta = read_file(dir + "/metadata.json");
         const auto at = meta.find("{\"rel\":\"b.c\"");
         meta.erase(at - 1, meta.find('}', at) + 2 - at);
         write_file(dir + "/metadata.json", meta);
       }},
  };
  const std::map<std::string, std::string> real = {{"a.c", "int real_alpha;\n"}, {"b.c", "int real_beta;\n"}};
  const std::map<std::string, std::string> fake = {{"a.c", "int fake_alpha;\n"}, {"b.c", "int fake_beta;\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    TempDir scratch, other;
    repo.write(real);
    repo.age_all();
    repo.commit("first");
    ASSERT_EQ(repo.velgrep({"index"}).status, 0);
    const std::string planted = repo.store() + "/planted";
    const std::string root = c.other_root ? other.path() : repo.root();
    if (c.other_root) fs::copy(repo.root(), root, fs::copy_options::recursive);
    const std::int64_t t = mtime_ms(repo / "a.c");  // age_all gave every file this time
    write_tree(root, fake);
    for (const auto& [rel, text] : fake) set_mtime_ms(root + "/" + rel, t);
    auto r = testsupport::run_velgrep({"index", "--rebuild", "--root", root, "--index", planted});
    ASSERT_EQ(r.status, 0) << r.err;
    if (!c.other_root) {
      repo.write(real);
      repo.age_all();
      ASSERT_EQ(mtime_ms(repo / "a.c"), t);
    }
    if (c.damage) c.damage(planted);

    write_file(repo / "c.c", "int third;\n");
    repo.age_all();
    const std::string head = repo.commit("second");
    derive_and_compare(repo, head, scratch);
    auto hit = repo.velgrep({"search", "-e", "(real|fake)_\\w+"});
    EXPECT_EQ(hit.out, "a.c:1:int real_alpha;\nb.c:1:int real_beta;\n") << hit.err;
  }
}

TEST(Derive, RebuildIgnoresSiblings) {
  Repo repo;
  repo.write({{"a.c", "int alpha_one;\n"}, {"b.c", "int beta_two;\n"}});
  repo.age_all();
  repo.commit("first");
  ASSERT_EQ(repo.velgrep({"index"}).status, 0);
  write_file(repo / "c.c", "int gamma_three;\n");
  repo.age_all();
  repo.commit("second");
  auto rebuilt = repo.velgrep({"index", "--rebuild"});
  EXPECT_EQ(files_read(rebuilt.err), 3) << rebuilt.err;
  write_file(repo / "d.c", "int delta_four;\n");
  repo.age_all();
  repo.commit("third");
  auto searched = repo.velgrep({"search", "--rebuild", "-e", "delta_four"});
  EXPECT_EQ(searched.out, "d.c:1:int delta_four;\n");
  EXPECT_EQ(files_read(searched.err), 4) << searched.err;
  // Without the flag only what is new is read.
  write_file(repo / "e.c", "int epsilon_five;\n");
  repo.age_all();
  repo.commit("fourth");
  EXPECT_EQ(files_read(repo.velgrep({"index"}).err), 1);
}

// Ten commits, each followed by a search: the default location keeps the
// four most recent commits' directories, leaves alone a directory holding
// anything but an index and one whose lock is held, and the newest answers.
TEST(Retention, KeepsTheFourMostRecentCommits) {
  Repo repo;
  repo.write({{"a.c", "int stable_text;\n"}});
  repo.age_all();
  const std::string first = repo.commit("first");
  ASSERT_EQ(repo.velgrep({"search", "-e", "stable_text"}).status, 0);
  const std::string foreign = repo.store() + "/notes";
  write_file(foreign + "/index.bin", "x");
  write_file(foreign + "/readme.txt", "mine, not velgrep's\n");
  set_mtime_ms(foreign + "/index.bin", now_ms() - 7200 * 1000);
  // A writer at work on the first commit's directory holds its lock.
  const std::string held = repo.index_dir(first);
  write_file(held + "/.write.lock", "1\n");
  const int fd = ::open((held + "/.write.lock").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  set_mtime_ms(held + "/metadata.json", now_ms() - 7200 * 1000);

  std::vector<std::string> heads;
  for (int i = 0; i < 10; ++i) {
    write_file(repo / fmt::format("f{}.c", i), fmt::format("int commit_{};\n", i));
    heads.push_back(repo.commit(fmt::format("commit {}", i)));
    auto r = repo.velgrep({"search", "-e", "commit_\\d"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), i + 1);
  }
  ::close(fd);
  const std::set<std::string> want = {heads[6], heads[7], heads[8], heads[9], "notes", first};
  EXPECT_EQ(repo.stored(), want);
  EXPECT_EQ(read_file(foreign + "/readme.txt"), "mine, not velgrep's\n");
  EXPECT_TRUE(fs::exists(held + "/metadata.json"));
  for (const auto& h : {heads[6], heads[9]}) {
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(repo.index_dir(h))) files.insert(e.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"index.bin", "metadata.json", "postings.bin"})) << h;
  }
  auto last = repo.velgrep({"search", "-e", "stable_text|commit_9"});
  EXPECT_EQ(last.out, "a.c:1:int stable_text;\nf9.c:1:int commit_9;\n");
  EXPECT_EQ(files_read(last.err), 0);  // answered from the saved index
}

// Beside a directory given on the command line nothing is removed; its
// siblings still serve to derive from.
TEST(Retention, NothingIsRemovedBesideAGivenDirectory) {
  Repo repo;
  TempDir place;
  repo.write({{"a.c", "int alpha_given;\n"}});
  repo.age_all();
  repo.commit("first");
  for (int i = 0; i < 6; ++i) {
    write_file(repo / fmt::format("f{}.c", i), fmt::format("int given_{};\n", i));
    repo.age_all();
    repo.commit(fmt::format("commit {}", i));
    auto r = repo.velgrep({"index", "--index", place / fmt::format("ix{}", i)});
    ASSERT_EQ(r.status, 0) << r.err;
    if (i > 0) {
      EXPECT_EQ(files_read(r.err), 1) << i;
    }
  }
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(fs::exists(place / fmt::format("ix{}/metadata.json", i))) << i;
  EXPECT_FALSE(fs::exists(repo.store()));
}

}  // namespace
