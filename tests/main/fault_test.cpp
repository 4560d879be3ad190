// Faults met by the real binary: a full file system under the index
// directory, unreadable directories, files and ignore files, a write lock
// held by a live process, and candidate files that vanish or change after
// indexing. Each must give its documented error or behaviour and leave the
// saved index as it was.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "store/writer.h"
#include "support/process.h"
#include "support/workspace.h"

namespace {

using testsupport::ProcessResult;
using testsupport::TempDir;
using testsupport::write_file;
using testsupport::write_tree;
using ::testing::HasSubstr;

const char* const kIndexFiles[] = {"index.bin", "postings.bin", "metadata.json"};

std::map<std::string, std::string> index_bytes(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const char* name : kIndexFiles) out[name] = testsupport::read_file(dir + "/" + name);
  return out;
}

using testsupport::names_in;
const auto& kOnlyIndexFiles = testsupport::kIndexFileNames;

class Faults : public ::testing::Test {
 protected:
  ProcessResult velgrep(std::vector<std::string> args, const std::string& index, bool as_nobody = false) {
    args.push_back("--root");
    args.push_back(ws.path());
    args.push_back("--index");
    args.push_back(index);
    return run(testsupport::velgrep_command(), std::move(args), as_nobody);
  }
  // Root reads everything whatever the permission bits, so permission cases
  // run their process as nobody (setpriv drops to uid and gid 65534).
  ProcessResult run(const std::vector<std::string>& program, std::vector<std::string> args, bool as_nobody) {
    std::vector<std::string> argv;
    if (as_nobody && ::geteuid() == 0) argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    argv.insert(argv.end(), program.begin(), program.end());
    argv.insert(argv.end(), args.begin(), args.end());
    auto opts = testsupport::isolated_env(home.path());
    opts.cwd = ws.path();
    return testsupport::run_process(argv, opts);
  }
  TempDir ws, home, store;
};

// A child in its own mount namespace mounts a small tmpfs for the index, so
// nothing stays mounted whatever happens. Checks inside report on stderr and
// in the exit status.
TEST_F(Faults, FullFileSystemFailsTheWriteAndKeepsTheIndex) {
  write_tree(ws.path(), {{"a.rs", "fn full_disk_word() {}\n"}, {"b.rs", "let x = 1;\n"}});
  const std::string fs = store / "fs";
  std::filesystem::create_directory(fs);
  const int status = testsupport::in_private_tmpfs(fs, "256k", [&] {
    int bad = 0;
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) {
        std::fprintf(stderr, "failed: %s\n", what.c_str());
        ++bad;
      }
    };
    const std::string idx = fs + "/idx";
    auto first = velgrep({"index"}, idx);
    check(first.status == 0, "first index: " + first.err);
    const auto saved = index_bytes(idx);

    // Fill the file system but for two pages, then ask for a larger index.
    auto fill = [&](const std::string& path, std::size_t limit) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
      const std::string block(4096, 'f');
      for (std::size_t n = 0; n < limit && ::write(fd, block.data(), block.size()) > 0; n += block.size()) {
      }
      ::close(fd);
    };
    fill(fs + "/spare", 8192);
    fill(fs + "/filler", SIZE_MAX);
    ::unlink((fs + "/spare").c_str());
    for (int i = 0; i < 300; ++i) write_file(ws / ("gen/f" + std::to_string(i) + ".rs"), "fn w" + std::to_string(i) + "() {}\n");
    auto last_line = [](const std::string& err) {
      const auto from = err.size() < 2 ? std::string::npos : err.rfind('\n', err.size() - 2);
      return from == std::string::npos ? err : err.substr(from + 1);
    };

    // The lock file fits; the first temporary file does not.
    const std::regex no_space("writing " + idx + R"(/\.index\.bin\.[0-9]+\.0\.tmp: No space left on device\n)");
    auto full = velgrep({"index"}, idx);
    check(full.status == 2 && std::regex_match(last_line(full.err), no_space),
          "index on a nearly full file system: status " + std::to_string(full.status) + ", " + full.err);
    check(index_bytes(idx) == saved, "the saved index changed");
    check(names_in(idx) == kOnlyIndexFiles, "something was left in the index directory");

    // Not even the lock file's process id fits: the writer fails with the
    // system's error and takes its lock file away again.
    fill(fs + "/filler2", SIZE_MAX);
    auto rebuild = velgrep({"search", "-e", "full_disk_word", "--rebuild"}, idx);
    check(rebuild.status == 2 && last_line(rebuild.err) == "No space left on device\n",
          "search --rebuild on a full file system: " + rebuild.err);
    check(index_bytes(idx) == saved, "the saved index changed");
    check(names_in(idx) == kOnlyIndexFiles, "something was left in the index directory");

    // The saved index still answers.
    auto plain = velgrep({"search", "-e", "full_disk_word"}, idx);
    check(plain.status == 0 && plain.out == "a.rs:1:fn full_disk_word() {}\n", "search from the kept index: " + plain.out + plain.err);

    ::unlink((fs + "/filler2").c_str());
    ::unlink((fs + "/filler").c_str());
    auto after = velgrep({"index"}, idx);
    check(after.status == 0 && after.out.starts_with("indexed 302 files"), "index once space is back: " + after.out + after.err);
    return bad == 0 ? 0 : 1;
  });
  if (status == testsupport::kNoTmpfs) GTEST_SKIP() << "cannot mount a tmpfs here";
  EXPECT_EQ(status, 0);
}

// Unreadable entries are dropped by the walk as ripgrep drops them (ripgrep
// also reports them and exits 2; velgrep stays silent): the same lines. An
// unreadable ignore file contributes no rules to the walk, but a question
// about one path beneath it fails.
TEST_F(Faults, UnreadableDirectoriesFilesAndIgnoreFiles) {
  write_tree(ws.path(), {{"open/b.txt", "perm_word open\n"},
                         {"open/ign.txt", "perm_word ignored by an unreadable file\n"},
                         {"open/.ignore", "ign.txt\n"},
                         {"open/secret.txt", "perm_word secret\n"},
                         {"locked/a.txt", "perm_word locked\n"},
                         {"top.txt", "perm_word top\n"}});
  ASSERT_EQ(::chmod(ws.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(store.path().c_str(), 0777), 0);
  ASSERT_EQ(::chmod((ws / "open").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((ws / "open/secret.txt").c_str(), 0), 0);
  ASSERT_EQ(::chmod((ws / "open/.ignore").c_str(), 0), 0);
  ASSERT_EQ(::chmod((ws / "locked").c_str(), 0), 0);

  const std::string idx = store / "ix";
  auto ours = velgrep({"search", "-e", "perm_word"}, idx, true);
  auto rg = run({"rg"}, {"--no-config", "--hidden", "-n", "--sort", "path", "-e", "perm_word", "."}, true);
  ::chmod((ws / "locked").c_str(), 0755);  // so TempDir can clean up
  EXPECT_EQ(ours.status, 0) << ours.err;
  EXPECT_EQ(ours.err, "indexing 3/3\n");
  EXPECT_EQ(rg.status, 2);
  EXPECT_THAT(rg.err, HasSubstr("Permission denied"));
  std::string rg_lines;
  for (std::size_t s = 0; s < rg.out.size();) {
    const auto e = rg.out.find('\n', s);
    rg_lines += rg.out.substr(s + 2, e + 1 - s - 2);  // drop "./"
    s = e + 1;
  }
  EXPECT_EQ(ours.out, rg_lines);
  EXPECT_EQ(ours.out, "open/b.txt:1:perm_word open\nopen/ign.txt:1:perm_word ignored by an unreadable file\n"
                      "top.txt:1:perm_word top\n");

  testsupport::RunOptions in = testsupport::isolated_env(home.path());
  in.stdin_data = std::string("top.txt\0open/ign.txt\0", 21);
  std::vector<std::string> argv = testsupport::velgrep_command();
  argv.insert(argv.end(), {"filter-paths", "--root", ws.path()});
  if (::geteuid() == 0) argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  auto filtered = testsupport::run_process(argv, in);
  EXPECT_EQ(filtered.status, 2);
  EXPECT_EQ(filtered.out, "");
  EXPECT_EQ(filtered.err, "matching ignore rules for open/ign.txt: reading " + (ws / "open/.ignore") +
                              ": Permission denied\n");
}

// A live process holding the write lock: writers give up after their
// attempts with the documented error and leave the lock and the index alone;
// a search that needs no write answers from the saved index meanwhile.
TEST_F(Faults, WriteLockHeldByALiveProcess) {
  write_tree(ws.path(), {{"a.rs", "fn held_lock_word() {}\n"}});
  const std::string idx = store / "ix";
  ASSERT_EQ(velgrep({"index"}, idx).status, 0);
  const auto saved = index_bytes(idx);

  int held[2];
  int done[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    auto lock = store::WriteLock::acquire(idx);
    if (!lock || ::write(held[1], "x", 1) != 1) ::_exit(1);
    char c;
    const bool told = ::read(done[0], &c, 1) == 1;
    lock->release();
    ::_exit(told ? 0 : 2);
  }
  char c;
  ASSERT_EQ(::read(held[0], &c, 1), 1);

  ProcessResult index, rebuild;
  std::thread t1([&] { index = velgrep({"index"}, idx); });
  std::thread t2([&] { rebuild = velgrep({"search", "-e", "held_lock_word", "--rebuild"}, idx); });
  auto plain = velgrep({"search", "-e", "held_lock_word"}, idx);
  t1.join();
  t2.join();
  const std::string lock_text = testsupport::read_file(idx + "/.write.lock");
  ASSERT_EQ(::write(done[1], "x", 1), 1);
  int st = 0;
  ASSERT_EQ(::waitpid(holder, &st, 0), holder);
  for (int fd : {held[0], held[1], done[0], done[1]}) ::close(fd);

  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, "a.rs:1:fn held_lock_word() {}\n");
  EXPECT_EQ(index.status, 2);
  EXPECT_THAT(index.err, ::testing::EndsWith("\ntimed out waiting to write " + idx + "\n"));
  EXPECT_EQ(rebuild.status, 2);
  EXPECT_THAT(rebuild.err, ::testing::EndsWith("timed out waiting to write " + idx + "\n"));
  EXPECT_EQ(rebuild.out, "");
  EXPECT_EQ(lock_text, std::to_string(holder) + "\n");
  EXPECT_EQ(index_bytes(idx), saved);
  EXPECT_EQ(names_in(idx), kOnlyIndexFiles);
}

// Candidates are read when the search runs: a file deleted since the index
// was written is dropped without an error, a file rewritten since is
// answered from its current text, as rg answers it.
TEST_F(Faults, CandidatesThatVanishOrChangeAfterIndexing) {
  write_tree(ws.path(), {{"gone.rs", "vanish_word here\n"},
                         {"moved.rs", "vanish_word first\nother\n"},
                         {"kept.rs", "vanish_word kept\n"}});
  const std::string idx = store / "ix";
  ASSERT_EQ(velgrep({"index"}, idx).status, 0);
  const auto saved = index_bytes(idx);
  ASSERT_EQ(::unlink((ws / "gone.rs").c_str()), 0);
  write_file(ws / "moved.rs", "other\nother\nvanish_word later\n");

  auto plain = velgrep({"search", "-e", "vanish_word"}, idx);
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(plain.out, "kept.rs:1:vanish_word kept\nmoved.rs:3:vanish_word later\n");
  auto dirty = velgrep({"search", "-e", "vanish_word", "--dirty", "gone.rs", "--dirty", "moved.rs"}, idx);
  EXPECT_EQ(dirty.status, 0);
  EXPECT_EQ(dirty.out, plain.out);
  auto refresh = velgrep({"search", "-e", "vanish_word", "--refresh"}, idx);
  EXPECT_EQ(refresh.status, 0);
  EXPECT_EQ(refresh.out, plain.out);
  EXPECT_EQ(index_bytes(idx), saved);
}

}  // namespace
