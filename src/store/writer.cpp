// Saving an index directory: the write lock and the rename-based replace.
//
// The lock. Writers of one directory take dir/.write.lock: the one that
// creates it holds the lock; the file holds "{pid}\n" from the moment it
// exists (written under a private name ".write.lock.{pid}.tmp", flocked,
// then hard-linked into place, which fails if the lock exists); the others
// retry (kLockAttempts attempts kLockPause apart, writer.h). A writer that dies leaves
// the file behind. A waiter breaks it (removes it, then tries again at once)
// when nobody holds its flock (below) and the process it names is dead,
// whatever the file's age or date; a lock file of a writer that keeps no
// flock is broken only once its modification time is more than
// kLockStaleAge in the past. A live writer's lock is never broken.
//
// Removing a lock file by age alone is a race: two writers that find the
// same old file can interleave "remove, create" so that the second removes
// the lock the first has just taken, and a live writer that holds the lock
// for longer than kLockStaleAge can have it removed under it. So a holder also
// keeps an advisory lock (flock) on the open lock file from before it is in
// place until just after removing it, and a breaker
//   1. opens the lock file and judges it on that open file (age by fstat,
//      process id by reading it),
//   2. takes its flock without waiting; failing means a live holder,
//   3. checks that the path still names the very file it opened (device and
//      inode; the open descriptor keeps the inode from being reused),
//   4. only then removes the path, and lets go of the flock.
// Where hard links are not to be had, a holder creates the file in place
// (O_EXCL), takes the flock, checks that the path still names its file, and
// only then writes its process id.
// Every removal of a lock path happens under the flock of the file it names,
// so no writer following this protocol removes a lock that is held. The
// kernel drops a dead holder's flock, which is what makes its file breakable.
// Where the file system has no flock, the age rule alone decides.
//
// Leftovers. A writer that dies while writing leaves temporary files; the
// next writer of the directory, holding the lock, removes every file named
// in the temporary form of the three index files. While it holds the lock no
// other writer can be writing them, so all of those are leftovers. A private
// lock name whose process is dead goes too.
//
// The replace. Each file is written to a temporary sibling
// ".{name}.{pid}.{seq}.tmp" and renamed over the target, so a reader sees
// the old or the new file, and a reader that has mapped the old one keeps
// it. All three are written first, then renamed one after another
// (index.bin, postings.bin, metadata.json), so a failed write leaves the old
// generation whole. A reader that opens the files between two renames can
// still get two generations; it tells by a record lock that the writer holds
// on the lock file only while it renames, and by the files' identities
// (install_in_progress, SearchIndex::load). Nothing is synced: durability is
// left to the operating system.
#include "store/writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <ctime>
#include <vector>

#include "core/file.h"
#include "core/utf8.h"
#include "store/integrity.h"

namespace store {

namespace {
// Makes temporary names unique within the process.
std::atomic<std::uint64_t> temp_sequence{0};
}  // namespace

std::uint64_t detail::next_temp_sequence() { return temp_sequence.load(); }

namespace {

void (*g_before_break)() = nullptr;
void (*g_after_step)(WriteStep) = nullptr;

void step_done(WriteStep step) {
  if (g_after_step) g_after_step(step);
}

std::unexpected<core::Error> with_context(core::Error e, const char* what, const std::string& path) {
  return core::fail(std::move(e).context(fmt::format("{} {}", what, core::display_path(path))));
}


bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether a file's modification time lies more than kLockStaleAge in the past.
bool abandoned(const struct stat& st) {
  struct timespec now;
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  constexpr std::int64_t kNs = 1'000'000'000;
  const std::int64_t now_ns = static_cast<std::int64_t>(now.tv_sec) * kNs + now.tv_nsec;
  const struct timespec mtime = core::modification_time(st);
  const std::int64_t mtime_ns = static_cast<std::int64_t>(mtime.tv_sec) * kNs + mtime.tv_nsec;
  return now_ns - mtime_ns > std::chrono::nanoseconds(kLockStaleAge).count();
}

void pause_between_attempts() {
  struct timespec left = {0, std::chrono::nanoseconds(kLockPause).count()};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

enum class Flock { Taken, Held, Unsupported };

// flock without waiting. Held: another open file has it, so its holder lives.
Flock try_flock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Flock::Taken;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? Flock::Held : Flock::Unsupported;
  }
}

// The process id a lock file names: exactly "{pid}\n", else nothing (a
// holder that has not written it yet, or a file written by something else).
std::optional<pid_t> named_pid(int fd) {
  char buf[24];
  ssize_t n;
  while ((n = ::pread(fd, buf, sizeof buf, 0)) < 0 && errno == EINTR) {
  }
  if (n < 2 || buf[n - 1] != '\n') return std::nullopt;
  long long pid = 0;
  for (ssize_t i = 0; i + 1 < n; ++i) {
    if (buf[i] < '0' || buf[i] > '9' || pid > 1'000'000'000) return std::nullopt;
    pid = pid * 10 + (buf[i] - '0');
  }
  if (pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// Whether `pid` names no live process on this machine. A process that has
// exited but not yet been reaped by its parent is dead too (it can hold no
// lock); only Linux tells, through /proc.
bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
#if defined(__linux__)
  const std::string stat_path = fmt::format("/proc/{}/stat", pid);
  const int fd = ::open(stat_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return false;
  // "pid (name) S ...": the state follows the last ')', the name may hold any.
  const std::string_view text(buf, static_cast<std::size_t>(n));
  const auto close_paren = text.rfind(')');
  if (close_paren == std::string_view::npos || close_paren + 2 >= text.size()) return false;
  const char state = text[close_paren + 2];
  return state == 'Z' || state == 'X';
#else
  return false;
#endif
}

// Whether `name` has the form of a temporary sibling that write_atomic
// makes in an index directory: ".{name}.{pid}.{seq}.tmp", the name one of
// the three files (or "index", see temp_path_for).
bool is_temp_name(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(".tmp")) return false;
  std::string_view rest = name.substr(1, name.size() - 5);
  for (std::string_view target : {"index.bin.", "postings.bin.", "metadata.json.", "index."}) {
    if (!rest.starts_with(target)) continue;
    const std::string_view numbers = rest.substr(target.size());
    const auto dot = numbers.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == numbers.size()) continue;
    const auto digits = [](std::string_view v) {
      return std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (digits(numbers.substr(0, dot)) && digits(numbers.substr(dot + 1))) return true;
  }
  return false;
}

// The process id in the name of a lock file being made, ".write.lock.{pid}.tmp".
std::optional<pid_t> lock_temp_pid(std::string_view name) {
  constexpr std::string_view kPrefix = ".write.lock.";
  if (!name.starts_with(kPrefix) || !name.ends_with(".tmp")) return std::nullopt;
  const std::string_view digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - 4);
  pid_t pid = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (digits.empty() || r.ptr != digits.data() + digits.size() || r.ec != std::errc() || pid <= 0) return std::nullopt;
  return pid;
}

// Removes what earlier writers of `dir` left behind (see "Leftovers"): their
// temporary files, and the half-made lock files of dead processes (a live
// one may be about to link its own).
void remove_leftovers(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (const struct dirent* e = ::readdir(d)) {
    const auto lock_pid = lock_temp_pid(e->d_name);
    if (is_temp_name(e->d_name) || (lock_pid && process_gone(*lock_pid))) ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

// Breaks the lock file at `lock_path` if its writer is gone; true when it
// was removed (the caller then tries again at once). Gone: nobody holds its
// flock and the process it names is dead, or (a lock file of a writer that
// keeps no flock, or a file system without flock) it is more than
// kLockStaleAge old.
bool break_if_abandoned(const std::string& lock_path) {
  const int fd = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;  // vanished meanwhile, or not ours to judge
  bool broken = false;
  struct stat opened;
  if (::fstat(fd, &opened) == 0) {
    const auto pid = named_pid(fd);
    const bool dead = pid && process_gone(*pid);
    const bool old = abandoned(opened);
    if (dead || old) {
      if (g_before_break) g_before_break();
      const Flock f = try_flock(fd);
      // Without flock a dead process id proves nothing: the file may be
      // shared with another machine, where the writer lives.
      const bool breakable = f == Flock::Taken || (f == Flock::Unsupported && old);
      struct stat named;
      if (breakable && ::stat(lock_path.c_str(), &named) == 0 && same_file(opened, named)) {
        ::unlink(lock_path.c_str());
        broken = true;
      }
    }
  }
  ::close(fd);  // also lets go of the flock
  return broken;
}

// What create_lock_file returns instead of a descriptor.
constexpr int kLockExists = -1;
constexpr int kNoDirectory = -2;

// The lock file at `lock_path`, created by the old way: exclusively, then
// flocked, then given the process id. A writer killed between those steps
// leaves a file naming no process, which only the age rule breaks.
core::Result<int> create_lock_in_place(const std::string& lock_path, const std::string& dir) {
  const int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return kLockExists;
    if (errno == ENOENT) return kNoDirectory;
    return with_context(core::Error::from_errno(errno), "locking", dir);
  }
  // Nobody else can hold the flock of a file this fresh for long: a breaker
  // takes it only on a file it judged abandoned.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct stat created;
  struct stat named;
  if (::fstat(fd, &created) != 0 || ::stat(lock_path.c_str(), &named) != 0 || !same_file(created, named)) {
    // Removed between our creation and our flock (a clock far off made it
    // look abandoned): it was never ours.
    ::close(fd);
    return kLockExists;
  }
  if (auto st = core::write_all(fd, fmt::format("{}\n", ::getpid())); !st) {
    // Typically a full disk. The file is ours and still flocked, so it goes
    // now: left behind, it would keep every writer out for two minutes.
    ::unlink(lock_path.c_str());
    ::close(fd);
    return core::fail(std::move(st.error()));
  }
  return fd;
}

// Creates the lock file at `lock_path`: its descriptor, holding our flock
// and "{pid}\n", or kLockExists, or kNoDirectory. It is made complete under a
// private name and linked into place, so the lock file never exists without
// naming a holder that has its flock: a writer killed at any moment leaves
// nothing, or a file that names a dead process. File systems without hard
// links get the old way.
core::Result<int> create_lock_file(const std::string& lock_path, const std::string& dir) {
  const std::string tmp = fmt::format("{}.{}.tmp", lock_path, ::getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0 && errno == ENOENT) return kNoDirectory;
  if (fd < 0) return with_context(core::Error::from_errno(errno), "locking", dir);
  auto st = core::write_all(fd, fmt::format("{}\n", ::getpid()));
  if (!st) {
    ::unlink(tmp.c_str());
    ::close(fd);
    return core::fail(std::move(st.error()));
  }
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  const int linked = ::link(tmp.c_str(), lock_path.c_str());
  const int err = errno;
  ::unlink(tmp.c_str());
  if (linked == 0) return fd;
  ::close(fd);
  if (err == EEXIST) return kLockExists;
  if (err == ENOENT) return kNoDirectory;
  if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK) return create_lock_in_place(lock_path, dir);
  return with_context(core::Error::from_errno(err), "locking", dir);
}

// Creates `dir` and its missing parents (0777); an existing directory is fine.
core::Status create_dirs(const std::string& dir) {
  if (dir.empty()) return {};
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err == ENOENT) {
    std::string parent = dir;
    while (!parent.empty() && parent.back() == '/') parent.pop_back();
    const auto slash = parent.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      parent.resize(slash);
      if (auto st = create_dirs(parent); !st) return st;
      if (::mkdir(dir.c_str(), 0777) == 0) return {};
      err = errno;
    }
  }
  struct stat st;
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return core::fail_errno(err);
}

// The temporary sibling of `path` for sequence value `seq`.
std::string temp_path_for(const std::string& path, std::uint64_t seq) {
  const auto slash = path.rfind('/');
  const std::string_view parent = slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash + 1);
  std::string_view name = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || !core::utf8_valid(name)) name = "index";
  return fmt::format("{}.{}.{}.{}.tmp", parent, name, ::getpid(), seq);
}

core::Status write_pieces(int fd, std::span<const std::string_view> pieces) {
  std::vector<struct iovec> iov;
  iov.reserve(pieces.size());
  for (std::string_view p : pieces) {
    if (!p.empty()) iov.push_back({const_cast<char*>(p.data()), p.size()});
  }
  std::size_t i = 0;
  while (i < iov.size()) {
    const int n = static_cast<int>(std::min<std::size_t>(iov.size() - i, IOV_MAX));
    ssize_t w = ::writev(fd, &iov[i], n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return core::fail_errno();
    }
    if (w == 0) return core::fail_errno(EIO);
    auto left = static_cast<std::size_t>(w);
    while (left > 0) {
      if (left >= iov[i].iov_len) {
        left -= iov[i].iov_len;
        ++i;
      } else {
        iov[i].iov_base = static_cast<char*>(iov[i].iov_base) + left;
        iov[i].iov_len -= left;
        left = 0;
      }
    }
  }
  return {};
}


}  // namespace

namespace detail {
void set_before_break_hook(void (*hook)()) { g_before_break = hook; }
void set_after_step_hook(void (*hook)(WriteStep)) { g_after_step = hook; }
}  // namespace detail

DiskLayout DiskLayout::of(std::string dir) {
  DiskLayout l;
  l.index_path = core::join_path(dir, "index.bin");
  l.postings_path = core::join_path(dir, "postings.bin");
  l.metadata_path = core::join_path(dir, "metadata.json");
  l.dir = std::move(dir);
  return l;
}

std::uint64_t DiskLayout::total_bytes() const {
  std::uint64_t total = 0;
  for (const std::string* p : {&index_path, &postings_path, &metadata_path}) {
    struct stat st;
    if (::stat(p->c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_size);
  }
  return total;
}

bool install_in_progress(const std::string& dir) {
  const std::string lock_path = core::join_path(dir, ".write.lock");
  const int fd = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  // A read lock would conflict only with the installer's write lock; asking
  // takes nothing.
  struct flock probe = {};
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 1;
  const bool marked = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return marked;
}

bool write_in_progress(const std::string& dir) {
  const std::string lock_path = core::join_path(dir, ".write.lock");
  const int fd = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno != ENOENT;
  struct stat st;
  bool busy = true;
  if (::fstat(fd, &st) == 0) {
    // As break_if_abandoned judges it: breakable when its holder keeps no
    // flock and it names a dead process, or is old. A shared flock conflicts
    // only with the holder's exclusive one.
    const auto pid = named_pid(fd);
    const bool dead = pid && process_gone(*pid);
    const bool old = abandoned(st);
    if (dead || old) {
      int r;
      while ((r = ::flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
      }
      busy = r != 0 && (errno == EWOULDBLOCK || !old);
    }
  }
  ::close(fd);
  return busy;
}

bool is_store_file(std::string_view name) {
  if (name == "index.bin" || name == "postings.bin" || name == "metadata.json" || name == ".write.lock") return true;
  return is_temp_name(name) || lock_temp_pid(name).has_value();
}

void clean_up_after_dead_writer(const std::string& dir) {
  struct stat st;
  if (::stat(core::join_path(dir, ".write.lock").c_str(), &st) != 0) return;
  if (auto lock = WriteLock::acquire(dir, 1)) remove_leftovers(dir);
}

core::Result<WriteLock> WriteLock::acquire(const std::string& dir, int attempts) {
  const std::string lock_path = core::join_path(dir, ".write.lock");
  bool extra_attempt_used = false;
  for (int attempt = 0;;) {
    auto created = create_lock_file(lock_path, dir);
    if (!created) return core::fail(std::move(created.error()));
    bool retry_now = false;
    if (*created >= 0) return WriteLock(lock_path, *created);
    if (*created == kNoDirectory) {
      if (attempt + 1 >= attempts) return with_context(core::Error::from_errno(ENOENT), "locking", dir);
      // The directory went away after our caller made it: pruning removes
      // an old revision's directory under its lock, and a writer waiting
      // for that lock then finds no directory. It is made again.
      if (auto st = create_dirs(dir); !st) return with_context(std::move(st.error()), "locking", dir);
      retry_now = true;
    } else {
      retry_now = break_if_abandoned(lock_path);
    }
    if (!retry_now && attempt + 1 < attempts) pause_between_attempts();
    // A lock just broken is tried once more, even after the last attempt.
    const bool one_more = retry_now && !extra_attempt_used;
    if (++attempt >= attempts) {
      if (!one_more) return core::fail("timed out waiting to write {}", core::display_path(dir));
      extra_attempt_used = true;
      --attempt;
    }
  }
}

WriteLock::WriteLock(WriteLock&& other) noexcept
    : lock_path_(std::move(other.lock_path_)), fd_(std::exchange(other.fd_, -1)) {}

WriteLock& WriteLock::operator=(WriteLock&& other) noexcept {
  if (this != &other) {
    release();
    lock_path_ = std::move(other.lock_path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

WriteLock::~WriteLock() { release(); }

void WriteLock::mark_installing(bool on) {
  if (fd_ < 0) return;
  struct flock mark = {};
  mark.l_type = on ? F_WRLCK : F_UNLCK;
  mark.l_whence = SEEK_SET;
  mark.l_start = 0;
  mark.l_len = 1;
  // Nobody else takes this lock, so waiting for it never waits long.
  while (::fcntl(fd_, F_SETLKW, &mark) != 0 && errno == EINTR) {
  }
}

void WriteLock::release() {
  if (fd_ < 0) return;
  // Remove the path only while it still names our file: should a writer
  // that follows the plain age rule have replaced it, that lock is not ours.
  struct stat held;
  struct stat named;
  const bool replaced = ::fstat(fd_, &held) == 0 && ::stat(lock_path_.c_str(), &named) == 0 && !same_file(held, named);
  if (!replaced) ::unlink(lock_path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

core::Status write_atomic(const std::string& path, std::string_view bytes) {
  return write_atomic(path, std::span<const std::string_view>(&bytes, 1));
}

namespace {

// The first half of write_atomic: the complete new content under its
// temporary name. On failure nothing is left behind.
core::Result<std::string> stage(const std::string& path, std::span<const std::string_view> pieces) {
  std::string tmp = temp_path_for(path, temp_sequence.fetch_add(1));
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return with_context(core::Error::from_errno(errno), "writing", tmp);
  auto st = write_pieces(fd, pieces);
  if (::close(fd) != 0 && st) st = core::fail_errno();
  if (!st) {
    // A partial file (typically on a full disk) would otherwise stay for good.
    ::unlink(tmp.c_str());
    return with_context(std::move(st.error()), "writing", tmp);
  }
  return tmp;
}

// The second half: the staged file renamed over `path`. The temporary file
// is gone afterwards, whatever happened.
core::Status install(const std::string& tmp, const std::string& path) {
  if (::rename(tmp.c_str(), path.c_str()) == 0) return {};
  const int rename_err = errno;
  struct stat target;
  if (::stat(path.c_str(), &target) != 0) {
    ::unlink(tmp.c_str());
    return with_context(core::Error::from_errno(rename_err), "installing", path);
  }
  if (::unlink(path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return with_context(core::Error::from_errno(err), "replacing", path);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return with_context(core::Error::from_errno(err), "installing", path);
  }
  return {};
}

}  // namespace

core::Status write_atomic(const std::string& path, std::span<const std::string_view> pieces) {
  auto tmp = stage(path, pieces);
  if (!tmp) return core::fail(std::move(tmp.error()));
  return install(*tmp, path);
}

core::Result<DiskLayout> write(const std::string& dir, std::string_view root,
                               const std::optional<std::string>& git_revision, std::span<const IndexedFile> files,
                               std::span<const PostingList> lists) {
  // find_entry's binary search depends on this order; a violation would
  // silently hide postings from every search.
  for (std::size_t i = 1; i < lists.size(); ++i) {
    if (lists[i].trigram <= lists[i - 1].trigram) {
      return core::fail("posting lists are not in ascending trigram order");
    }
  }
  if (auto st = create_dirs(dir); !st) return with_context(std::move(st.error()), "creating", dir);
  auto lock = WriteLock::acquire(dir);
  if (!lock) return core::fail(std::move(lock.error()));
  step_done(WriteStep::Locked);
  remove_leftovers(dir);
  DiskLayout layout = DiskLayout::of(dir);

  // All three files are staged before any is installed: a write that fails
  // for want of space or any other reason while writing leaves the old index
  // whole, never a new index.bin beside an old postings.bin (whose offsets
  // would then name the wrong lists). Only the renames remain, back to back.
  const std::string index = encode_index(lists);
  std::vector<std::string_view> pieces;
  pieces.reserve(lists.size() + 2);
  pieces.push_back(postings_header());
  for (const PostingList& l : lists) pieces.push_back(l.encoded);
  MetadataLayout layout_of_json;
  Links links = link_files(index, pieces, serialize_metadata(root, git_revision, files, kMetadataVersion, &layout_of_json),
                           layout_of_json, files.size());
  pieces.push_back(links.postings_tail);
  const std::string& json = links.metadata;
  const std::string_view index_piece = index;
  const std::string_view json_piece = json;
  const std::pair<const std::string*, std::span<const std::string_view>> contents[3] = {
      {&layout.index_path, {&index_piece, 1}}, {&layout.postings_path, pieces}, {&layout.metadata_path, {&json_piece, 1}}};

  std::string staged[3];
  for (int i = 0; i < 3; ++i) {
    auto tmp = stage(*contents[i].first, contents[i].second);
    if (!tmp) {
      for (int j = 0; j < i; ++j) ::unlink(staged[j].c_str());
      return core::fail(std::move(tmp.error()));
    }
    staged[i] = std::move(*tmp);
    step_done(static_cast<WriteStep>(static_cast<int>(WriteStep::StagedIndex) + i));
  }
  lock->mark_installing(true);
  for (int i = 0; i < 3; ++i) {
    if (auto st = install(staged[i], *contents[i].first); !st) {
      for (int j = i + 1; j < 3; ++j) ::unlink(staged[j].c_str());
      return core::fail(std::move(st.error()));
    }
    step_done(static_cast<WriteStep>(static_cast<int>(WriteStep::InstalledIndex) + i));
  }
  lock->mark_installing(false);
  return layout;
}

}  // namespace store
