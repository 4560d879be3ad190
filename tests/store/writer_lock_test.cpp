// The write lock between real processes: forked children that call the
// writer, against each other and against planted lock files.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "fixtures.h"
#include "store/metadata.h"
#include "store/writer.h"
#include "support/process.h"

namespace {

using storetest::Barrier;
using storetest::Generation;
using storetest::holds;
using storetest::kIndexFiles;
using storetest::list_dir;
using storetest::spawn;
using storetest::wait_for;
using testsupport::read_file;

constexpr int kTimedOut = 3;

// A lock file naming `pid`, `age` old (negative: dated in the future), that
// nobody holds a flock on: as a dead writer leaves it, or as a writer that
// keeps no flock writes it.
void plant_lock(const std::string& dir, std::chrono::seconds age, pid_t pid) {
  testsupport::write_file(dir + "/.write.lock", fmt::format("{}\n", pid));
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  const struct timespec times[2] = {now, {now.tv_sec - age.count(), now.tv_nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/.write.lock").c_str(), times, 0), 0);
}

// The id of a process that has exited and been reaped.
pid_t dead_pid() {
  const pid_t pid = spawn([] { return 0; });
  wait_for(pid);
  return pid;
}

ino_t inode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Odd generations have large postings and small metadata, even ones the
// reverse, so writers that were not serialised would finish their three
// files in different orders and leave a mix.
int lists_of(int g) { return g % 2 ? 8000 : 10; }
int files_of(int g) { return g % 2 ? 1500 : 60000; }

// Exit status of a child that wrote `gen`: 0, kTimedOut, or 1.
int write_generation(const std::string& dir, const Generation& gen) {
  auto r = gen.write(dir);
  if (r) return 0;
  if (r.error().message() == "timed out waiting to write " + dir) return kTimedOut;
  std::fprintf(stderr, "%s: %s\n", gen.root().c_str(), r.error().message().c_str());
  return 1;
}

TEST(WriteLock, ConcurrentWritersLeaveOneWholeGeneration) {
  testsupport::TempDir tmp;
  const std::string dir = tmp / "idx";
  for (int round = 0; round < 5; ++round) {
    Barrier start;
    std::vector<pid_t> kids;
    for (int g = 0; g < 8; ++g) {
      kids.push_back(spawn([&, g] {
        const int n = round * 8 + g;
        const Generation gen(n, lists_of(n), files_of(n));
        start.wait();
        return write_generation(dir, gen);
      }));
    }
    start.release();
    int succeeded = 0;
    for (pid_t k : kids) {
      const int st = wait_for(k);
      EXPECT_TRUE(st == 0 || st == kTimedOut) << st;
      succeeded += st == 0;
    }
    EXPECT_GE(succeeded, 1);

    // Exactly the three files, and all three from the same write.
    ASSERT_EQ(list_dir(dir), kIndexFiles);
    auto md = store::parse_metadata(read_file(dir + "/metadata.json"));
    ASSERT_TRUE(md);
    const int g = std::stoi(md->root.substr(5));
    const Generation last(g, lists_of(g), files_of(g));
    EXPECT_TRUE(holds(dir + "/metadata.json", last.metadata_json()));
    EXPECT_TRUE(holds(dir + "/index.bin", last.index_bin()));
    EXPECT_TRUE(holds(dir + "/postings.bin", last.postings_bin()));
  }
}

TEST(WriteLock, BreaksAnAbandonedLockAtOnce) {
  testsupport::TempDir tmp;
  const std::string dir = tmp / "idx";
  ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
  // Named by a live process that holds no flock on it: only its age counts.
  plant_lock(dir, std::chrono::seconds(121), ::getpid());
  const Generation gen(1, 10, 10);
  auto r = gen.write(dir);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(list_dir(dir), kIndexFiles);
}

// Left by a writer that died: broken whatever its date, where the age rule
// alone would wait out every attempt and time out.
TEST(WriteLock, BreaksADeadWritersLockAtOnce) {
  for (const auto age : {std::chrono::seconds(0), std::chrono::seconds(10), std::chrono::seconds(-86400)}) {
    testsupport::TempDir tmp;
    const std::string dir = tmp / "idx";
    ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
    plant_lock(dir, age, dead_pid());
    auto lock = store::WriteLock::acquire(dir);
    ASSERT_TRUE(lock) << age.count() << ": " << lock.error().message();
    EXPECT_EQ(read_file(dir + "/.write.lock"), fmt::format("{}\n", ::getpid()));
  }
}

// Both cases wait out all attempts, so they run side by side.
TEST(WriteLock, LeavesYoungLocksAndHeldLocksAlone) {
  testsupport::TempDir tmp;
  const std::string young = tmp / "young";
  const std::string held = tmp / "held";
  ASSERT_EQ(::mkdir(young.c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(held.c_str(), 0777), 0);
  plant_lock(young, std::chrono::seconds(10), ::getpid());
  const ino_t young_lock = inode_of(young + "/.write.lock");

  // A live writer whose lock file is older than the age limit (a slow
  // write, or a clock step) still holds its lock.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  Barrier done;
  const pid_t holder = spawn([&] {
    ::close(ready[0]);
    auto lock = store::WriteLock::acquire(held);
    if (!lock) return 1;
    ::close(ready[1]);
    done.wait();
    return 0;
  });
  ::close(ready[1]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 0);  // the holder has its lock
  ::close(ready[0]);
  const std::string held_lock = held + "/.write.lock";
  ASSERT_EQ(read_file(held_lock), fmt::format("{}\n", holder));
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  const struct timespec old[2] = {now, {now.tv_sec - 300, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, held_lock.c_str(), old, 0), 0);
  // Stopped, it is still alive, and still holds its lock.
  ASSERT_EQ(::kill(holder, SIGSTOP), 0);

  const pid_t on_young = spawn([&] { return write_generation(young, Generation(1, 10, 10)); });
  const pid_t on_held = spawn([&] { return write_generation(held, Generation(2, 10, 10)); });
  EXPECT_EQ(wait_for(on_young), kTimedOut);
  EXPECT_EQ(wait_for(on_held), kTimedOut);
  EXPECT_EQ(inode_of(young + "/.write.lock"), young_lock);
  EXPECT_TRUE(holds(young + "/.write.lock", fmt::format("{}\n", ::getpid())));
  EXPECT_TRUE(holds(held_lock, fmt::format("{}\n", holder)));
  EXPECT_EQ(list_dir(young), std::vector<std::string>{".write.lock"});

  ASSERT_EQ(::kill(holder, SIGCONT), 0);
  done.release();
  EXPECT_EQ(wait_for(holder), 0);
  EXPECT_EQ(list_dir(held), std::vector<std::string>{});  // releasing removed it
}

// Children that find the same abandoned lock at once, each pausing between
// judging it abandoned and breaking it so that their steps interleave. Each
// holder marks its tenure with an exclusively created file: a second holder
// at the same time fails to create it.
std::string g_hits;
void count_hit_and_dawdle() {
  const int fd = ::open(g_hits.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (fd >= 0) {
    (void)!::write(fd, "x", 1);
    ::close(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

TEST(WriteLock, RacingBreakersNeverBothHoldTheLock) {
  testsupport::TempDir tmp;
  const std::string dir = tmp / "idx";
  ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
  g_hits = tmp / "hits";
  int raced_rounds = 0;
  for (int round = 0; round < 8; ++round) {
    std::filesystem::remove(g_hits);
    plant_lock(dir, std::chrono::seconds(200), ::getpid());
    Barrier start;
    std::vector<pid_t> kids;
    for (int k = 0; k < 6; ++k) {
      kids.push_back(spawn([&] {
        store::detail::set_before_break_hook(count_hit_and_dawdle);
        start.wait();
        auto lock = store::WriteLock::acquire(dir);
        if (!lock) return 4;
        const int mark = ::open((dir + "/tenure").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (mark < 0) return 2;  // someone else holds the lock right now
        ::close(mark);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        ::unlink((dir + "/tenure").c_str());
        return 0;
      }));
    }
    start.release();
    for (pid_t k : kids) EXPECT_EQ(wait_for(k), 0) << "round " << round;
    EXPECT_TRUE(list_dir(dir).empty());
    raced_rounds += read_file(g_hits).size() >= 2;
  }
  // The test means something only if breakers really met.
  EXPECT_GE(raced_rounds, 1);
}

TEST(WriteLock, ReadOnlyDirectoryFailsAndKeepsTheOldIndex) {
  // Root ignores permission bits, so the writer runs as nobody.
  testsupport::TempDir tmp;
  const std::string dir = tmp / "idx";
  const Generation old(1, 20, 20);
  ASSERT_TRUE(old.write(dir));
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  const pid_t kid = spawn([&] {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 5;
    const Generation next(2, 30, 30);
    auto r = next.write(dir);
    if (r) return 1;
    if (r.error().message() != "locking " + dir + ": Permission denied") {
      std::fprintf(stderr, "%s\n", r.error().message().c_str());
      return 2;
    }
    return 0;
  });
  EXPECT_EQ(wait_for(kid), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  EXPECT_EQ(list_dir(dir), kIndexFiles);
  EXPECT_TRUE(holds(dir + "/index.bin", old.index_bin()));
  EXPECT_TRUE(holds(dir + "/postings.bin", old.postings_bin()));
  EXPECT_TRUE(holds(dir + "/metadata.json", old.metadata_json()));
}

}  // namespace
