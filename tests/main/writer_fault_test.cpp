// A writer stopped dead at any step, an index directory this process may not
// write, the workspace-local directory and an --index that is not a
// directory, through the real binary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "index/search_index.h"
#include "store/writer.h"
#include "support/process.h"
#include "support/workspace.h"

namespace {

using testsupport::ProcessResult;
using testsupport::TempDir;
using testsupport::write_file;
using testsupport::write_tree;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using testsupport::names_in;
const auto& kOnlyIndexFiles = testsupport::kIndexFileNames;

class WriterFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 40; ++i) {
      write_file(ws / fmt::format("src/m{}.rs", i), fmt::format("fn stop_word_{}() {{}}\nlet other = {};\n", i % 6, i));
    }
  }
  ProcessResult velgrep(std::vector<std::string> args, const std::string& index, bool as_nobody = false) {
    std::vector<std::string> argv;
    if (as_nobody && ::geteuid() == 0) argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    argv.push_back(VELGREP_BIN);
    argv.insert(argv.end(), args.begin(), args.end());
    for (const std::string& a : {std::string("--root"), ws.path(), std::string("--index"), index}) argv.push_back(a);
    auto opts = testsupport::isolated_env(home.path());
    opts.cwd = ws.path();
    return testsupport::run_process(argv, opts);
  }
  std::string rg_lines(const std::string& pattern) {
    return testsupport::rg_lines(ws.path(), pattern, testsupport::isolated_env(home.path()));
  }
  TempDir ws, home, store;
};

store::WriteStep g_stop_at;
void stop_here(store::WriteStep step) {
  if (step == g_stop_at) ::kill(::getpid(), SIGKILL);
}

// A writer killed after taking the lock, after writing each temporary file
// and after each rename: the next search answers as rg does, without
// waiting for the dead writer's lock, and leaves nothing of it behind.
TEST_F(WriterFaults, AWriterKilledAtAnyStepLeavesNoTrace) {
  const std::string pattern = "stop_word_[0-9]";
  for (int step = 0; step <= static_cast<int>(store::WriteStep::InstalledMetadata); ++step) {
    SCOPED_TRACE(step);
    const std::string dir = store / fmt::format("ix{}", step);
    // An index of the workspace as it was, then a change the killed
    // writer was saving.
    ASSERT_EQ(velgrep({"index"}, dir).status, 0);
    write_file(ws / "src/new.rs", fmt::format("fn stop_word_{}() {{}}\n", step));
    std::filesystem::remove(ws / "src/m3.rs");
    const pid_t writer = ::fork();
    if (writer == 0) {
      g_stop_at = static_cast<store::WriteStep>(step);
      store::detail::set_after_step_hook(stop_here);
      auto built = idx::SearchIndex::build(ws.path());
      if (built) (void)built->write(dir);
      ::_exit(3);  // not stopped: the hook was never called
    }
    int st = 0;
    ASSERT_EQ(::waitpid(writer, &st, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);

    // Until all its files are in place the old index is whole (the search
    // does not compare file times, so it refreshes); where the files are
    // mixed, the search rebuilds. Either way the answer is rg's.
    const auto r = velgrep({"search", "--refresh", "-e", pattern}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, rg_lines(pattern));
    EXPECT_EQ(names_in(dir), kOnlyIndexFiles);
    std::filesystem::remove(ws / "src/new.rs");
    write_file(ws / "src/m3.rs", "fn stop_word_3() {}\nlet other = 3;\n");
  }
}

// Saving the rebuilt index fails because the directory may not be written:
// the search answers from memory and says so on one line; the directory is
// left as it was; `velgrep index` still fails.
TEST_F(WriterFaults, UnwritableIndexDirectoryAnswersFromMemory) {
  const std::string dir = store / "ix";
  ASSERT_EQ(velgrep({"index"}, dir).status, 0);
  write_file(dir + "/postings.bin", "VGP3\x04");  // damaged: it must be rebuilt
  for (const std::string& p : {ws.path(), home.path(), store.path(), ws / "src"}) ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  const auto before = names_in(dir);

  const auto r = velgrep({"search", "-e", "stop_word_2"}, dir, true);
  const auto index = velgrep({"index"}, dir, true);
  ::chmod(dir.c_str(), 0755);
  if (::geteuid() != 0 && r.status == 0 && r.err.find("index not saved") == std::string::npos) {
    GTEST_SKIP() << "this user can write a directory of mode 0555";
  }
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, rg_lines("stop_word_2"));
  std::vector<std::string> said;
  for (std::size_t s = 0; s < r.err.size();) {
    const auto e = r.err.find('\n', s);
    if (!r.err.substr(s).starts_with("indexing ")) said.push_back(r.err.substr(s, e - s));
    s = e + 1;
  }
  ASSERT_EQ(said.size(), 1u) << r.err;
  EXPECT_THAT(said[0], StartsWith("index not saved: "));
  EXPECT_THAT(said[0], HasSubstr("Permission denied"));
  EXPECT_EQ(names_in(dir), before);
  EXPECT_EQ(testsupport::read_file(dir + "/postings.bin"), "VGP3\x04");
  EXPECT_EQ(index.status, 2);
  EXPECT_THAT(index.err, HasSubstr("Permission denied"));
}

// The same on a read-only file system (EROFS), in a mount namespace of a
// child so that nothing stays mounted.
TEST_F(WriterFaults, ReadOnlyFileSystemAnswersFromMemory) {
  const std::string fs = store / "fs";
  std::filesystem::create_directory(fs);
  const std::string want = rg_lines("stop_word_4");
  const int status = testsupport::in_private_tmpfs(fs, "1m", [&] {
    const std::string dir = fs + "/ix";
    if (velgrep({"index"}, dir).status != 0) return 1;
    write_file(dir + "/index.bin", "VGI3");
    if (::mount(nullptr, fs.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return testsupport::kNoTmpfs;
    const auto r = velgrep({"search", "-e", "stop_word_4"}, dir);
    const bool said = r.err.find("index not saved: ") != std::string::npos &&
                      r.err.find("Read-only file system") != std::string::npos;
    if (r.status != 0 || r.out != want || !said) {
      std::fprintf(stderr, "status %d\n%s%s", r.status, r.out.c_str(), r.err.c_str());
      return 1;
    }
    return velgrep({"index"}, dir).status == 2 ? 0 : 2;
  });
  if (status == testsupport::kNoTmpfs) GTEST_SKIP() << "cannot mount a tmpfs here";
  EXPECT_EQ(status, 0);
}

// Outside git the index goes to .velmora/search-index; the .velmora that
// velgrep creates ignores itself. One made by someone else is left alone.
TEST_F(WriterFaults, WorkspaceLocalDirectoryIgnoresItself) {
  auto opts = testsupport::isolated_env(home.path());
  opts.cwd = ws.path();
  ASSERT_EQ(testsupport::run_process({"git", "init", "-q"}, opts).status, 0);  // a repository without commits
  auto r = testsupport::run_process({VELGREP_BIN, "search", "-e", "stop_word_1", "--root", ws.path()}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testsupport::read_file(ws / ".velmora/.gitignore"), "*\n");
  EXPECT_EQ(names_in(ws / ".velmora/search-index"), kOnlyIndexFiles);
  auto status = testsupport::run_process({"git", "status", "--porcelain", "--untracked-files=all"}, opts);
  EXPECT_EQ(status.status, 0);
  EXPECT_THAT(status.out, ::testing::Not(HasSubstr(".velmora")));

  TempDir other;
  write_file(other / "a.txt", "stop_word_1\n");
  write_file(other / ".velmora/keep", "");
  auto o = testsupport::run_process({VELGREP_BIN, "index", "--root", other.path()}, opts);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_FALSE(std::filesystem::exists(other / ".velmora/.gitignore"));
}

// An --index that names a file (or lies below one) fails at once, naming it,
// before any walk or build.
TEST_F(WriterFaults, IndexThatIsNotADirectoryFailsFirst) {
  write_file(store / "file", "x");
  for (const std::string& dir : {store / "file", store / "file/below"}) {
    for (const std::vector<std::string>& cmd : {std::vector<std::string>{"search", "-e", "stop_word_1"},
                                                std::vector<std::string>{"index"}}) {
      const auto r = velgrep(cmd, dir);
      EXPECT_EQ(r.status, 2) << dir;
      EXPECT_EQ(r.err, dir + " is not a directory\n");
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_EQ(testsupport::read_file(store / "file"), "x");
}

}  // namespace
