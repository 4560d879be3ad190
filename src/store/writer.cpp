// Saving an index directory: the write lock and the rename-based replace.
//
// The lock. Writers of one directory take dir/.write.lock: the one that
// creates it exclusively (O_EXCL) holds the lock and writes "{pid}\n" into
// it; the others retry (kLockAttempts attempts kLockPause apart, writer.h).
// A writer that dies leaves the file behind, so a lock file whose
// modification time is more than kLockStaleAge in the past is taken as
// abandoned and broken (removed, then the next attempt follows at once).
//
// Removing a lock file by age alone is a race: two writers that find the
// same old file can interleave "remove, create" so that the second removes
// the lock the first has just taken, and a live writer that holds the lock
// for longer than kLockStaleAge can have it removed under it. So a holder also
// keeps an advisory lock (flock) on the open lock file from just after
// creating it until just after removing it, and a breaker
//   1. opens the lock file and judges its age on that open file (fstat),
//   2. takes its flock without waiting; failing means a live holder,
//   3. checks that the path still names the very file it opened (device and
//      inode; the open descriptor keeps the inode from being reused),
//   4. only then removes the path, and lets go of the flock.
// A holder, after creating the file and taking the flock, likewise checks
// that the path still names its file before it counts itself the holder.
// Every removal of a lock path happens under the flock of the file it names,
// so no writer following this protocol removes a lock that is held. The
// kernel drops a dead holder's flock, which is what makes its file breakable.
// Where the file system has no flock, the age rule alone decides.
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

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// flock without waiting; true when taken or when the file system has no
// advisory locks (then the age rule alone decides).
bool try_flock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    return errno != EWOULDBLOCK;
  }
}

// Breaks the lock file at `lock_path` if it is abandoned and nobody holds
// it; true when it was removed (the caller then tries again at once).
bool break_if_abandoned(const std::string& lock_path) {
  const int fd = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;  // vanished meanwhile, or not ours to judge
  bool broken = false;
  struct stat opened;
  if (::fstat(fd, &opened) == 0 && abandoned(opened)) {
    if (g_before_break) g_before_break();
    struct stat named;
    if (try_flock(fd) && ::stat(lock_path.c_str(), &named) == 0 && same_file(opened, named)) {
      ::unlink(lock_path.c_str());
      broken = true;
    }
  }
  ::close(fd);  // also lets go of the flock
  return broken;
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

std::unexpected<core::Error> with_context(core::Error e, const char* what, const std::string& path) {
  return core::fail(std::move(e).context(fmt::format("{} {}", what, core::display_path(path))));
}

}  // namespace

namespace detail {
void set_before_break_hook(void (*hook)()) { g_before_break = hook; }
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
  bool busy = ::fstat(fd, &st) != 0 || !abandoned(st);
  if (!busy) {
    // Old enough to be broken, unless its holder is alive: a shared flock
    // conflicts only with the holder's exclusive one.
    int r;
    while ((r = ::flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
    }
    busy = r != 0;
  }
  ::close(fd);
  return busy;
}

bool is_store_file(std::string_view name) {
  if (name == "index.bin" || name == "postings.bin" || name == "metadata.json" || name == ".write.lock") return true;
  // ".{name}.{pid}.{seq}.tmp", name one of the three (or "index", see temp_path_for)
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

core::Result<WriteLock> WriteLock::acquire(const std::string& dir, int attempts) {
  const std::string lock_path = core::join_path(dir, ".write.lock");
  for (int attempt = 0;;) {
    const int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    bool retry_now = false;
    if (fd >= 0) {
      // Nobody else can hold the flock of a file this fresh for long: a
      // breaker takes it only on a file it judged abandoned.
      while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
      struct stat created;
      struct stat named;
      if (::fstat(fd, &created) == 0 && ::stat(lock_path.c_str(), &named) == 0 && same_file(created, named)) {
        WriteLock lock(lock_path, fd);
        if (auto st = core::write_all(fd, fmt::format("{}\n", ::getpid())); !st) {
          // Typically a full disk. The file is ours and still flocked, so it
          // goes now (releasing `lock` removes it): left behind, it would keep
          // every writer out until it is old enough to be broken.
          return core::fail(std::move(st.error()));
        }
        return lock;
      }
      // Removed between our creation and our flock (a clock far off made it
      // look abandoned): it was never ours.
      ::close(fd);
    } else if (errno == ENOENT && attempt + 1 < attempts) {
      // The directory went away after our caller made it: pruning removes
      // an old revision's directory under its lock, and a writer waiting
      // for that lock then finds no directory. It is made again.
      if (auto st = create_dirs(dir); !st) return with_context(std::move(st.error()), "locking", dir);
      retry_now = true;
    } else if (errno != EEXIST) {
      return with_context(core::Error::from_errno(errno), "locking", dir);
    } else {
      retry_now = break_if_abandoned(lock_path);
    }
    if (++attempt >= attempts) return core::fail("timed out waiting to write {}", core::display_path(dir));
    if (!retry_now) pause_between_attempts();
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
  }
  lock->mark_installing(true);
  for (int i = 0; i < 3; ++i) {
    if (auto st = install(staged[i], *contents[i].first); !st) {
      for (int j = i + 1; j < 3; ++j) ::unlink(staged[j].c_str());
      return core::fail(std::move(st.error()));
    }
  }
  lock->mark_installing(false);
  return layout;
}

}  // namespace store
