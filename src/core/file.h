// Small POSIX file helpers. Paths are byte strings; errors carry the system's
// description and errno, without context (callers add "reading {}" etc.).
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "core/error.h"
// The file helpers take paths; most of their callers also put paths together.
#include "core/path.h"

namespace core {

// Closes a file descriptor when it goes out of scope (a negative one is no descriptor).
struct ScopedFd {
  int fd;
  explicit ScopedFd(int f) : fd(f) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd();
};

// The modification time of a file status (the field's name differs: POSIX
// calls it st_mtim, Apple's systems st_mtimespec).
inline struct timespec modification_time(const struct stat& st) {
#if defined(__APPLE__)
  return st.st_mtimespec;
#else
  return st.st_mtim;
#endif
}

// Reads the whole file at `path`.
Result<std::string> read_file(const std::string& path);

// Reads all of standard input (or another descriptor) to its end.
Result<std::string> read_fd(int fd);

// Writes all of `bytes` to `fd`, retrying short and interrupted writes.
Status write_all(int fd, std::string_view bytes);

// The path as a user sees it: invalid UTF-8 replaced by U+FFFD.
std::string display_path(std::string_view path);

// Canonical absolute path with symbolic links resolved (realpath).
Result<std::string> canonicalize(const std::string& path);

// Whether `rel` (a workspace-relative path text: "/"-separated, no empty,
// "." or ".." component) is, or passes through, a symbolic link below
// `root`: the first of root/a, root/a/b, ... that is a link. A component
// that does not exist ends the search (nothing below it can be a link).
bool passes_through_link(std::string_view root, std::string_view rel);

}  // namespace core
