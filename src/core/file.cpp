/*
 * Wraps POSIX file calls so that failures come back as errors carrying errno. Reads and writes
 * loop until done, since one call may move fewer bytes than asked or be interrupted by a signal.
 * read_file owns the descriptor it opens, while read_fd and write_all leave theirs open for the
 * caller.
 */
#include "core/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "core/path.h"
#include "core/utf8.h"

namespace core {

ScopedFd::~ScopedFd() {
  if (fd >= 0) ::close(fd);
}

Result<std::string> read_fd(int fd) {
  // A regular file is read into a buffer of its size, without zero-filling
  // it first; a probe read into a small buffer then confirms the end (the
  // file may have grown), so the common case costs one read and no copy.
  std::string out;
  struct stat st;
  std::size_t expect = 0;
  // Pipes and files reporting size 0 keep expect at 0 and are read wholly by the chunk loop below.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) expect = static_cast<std::size_t>(st.st_size);
  std::size_t len = 0;
  bool failed = false;
  int err = 0;
  out.resize_and_overwrite(expect, [&](char* buf, std::size_t cap) {
    while (len < cap) {
      const ssize_t n = ::read(fd, buf + len, cap - len);
      if (n < 0) {
        if (errno == EINTR) continue;
        failed = true;
        // Saved at once, because the callback can only return a length and later calls may change
        // errno.
        err = errno;
        break;
      }
      if (n == 0) break;
      len += static_cast<std::size_t>(n);
    }
    // A file that shrank since fstat gives a shorter string, not padding.
    return len;
  });
  if (failed) return fail_errno(err);
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

Result<std::string> read_file(const std::string& path) {
  ScopedFd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return fail_errno();
  return read_fd(f.fd);
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    // Without this, a write that makes no progress would loop forever.
    if (n == 0) return fail_errno(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string display_path(std::string_view path) { return lossy_utf8(path); }

Result<std::string> canonicalize(const std::string& path) {
  char* p = ::realpath(path.c_str(), nullptr);
  if (!p) return fail_errno();
  std::string out(p);
  std::free(p);
  return out;
}

// For "a/b/c" this checks a, a/b and a/b/c in turn, the last component included; a component that
// cannot be examined ends the walk with false.
bool passes_through_link(std::string_view root, std::string_view rel) {
  struct stat st;
  for (std::size_t end = rel.find('/');; end = rel.find('/', end + 1)) {
    if (::lstat(join_path(root, rel.substr(0, end)).c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) return true;
    if (end == std::string_view::npos) return false;
  }
}

}  // namespace core
