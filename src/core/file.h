// Small POSIX file helpers. Paths are byte strings; errors carry the system's
// description and errno, without context (callers add "reading {}" etc.).
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

// Closes a file descriptor when it goes out of scope (a negative one is no descriptor).
struct ScopedFd {
  int fd;
  explicit ScopedFd(int f) : fd(f) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd();
};

// Reads the whole file at `path`.
Result<std::string> read_file(const std::string& path);

// Reads all of standard input (or another descriptor) to its end.
Result<std::string> read_fd(int fd);

// Writes all of `bytes` to `fd`, retrying short and interrupted writes.
Status write_all(int fd, std::string_view bytes);

// `dir` joined with `name` by one "/" (no doubling when `dir` ends in "/").
std::string join_path(std::string_view dir, std::string_view name);

// The path as a user sees it: invalid UTF-8 replaced by U+FFFD.
std::string display_path(std::string_view path);

// Canonical absolute path with symbolic links resolved (realpath).
Result<std::string> canonicalize(const std::string& path);

// Whether two paths name the same location component by component: repeated
// separators, interior "." components and a trailing separator do not count.
bool same_path_components(std::string_view a, std::string_view b);

// Whether `path` is `base` or below it, by whole components; if so, `*rest`
// is what follows `base` ("" when equal).
bool strip_path_prefix(std::string_view path, std::string_view base, std::string_view* rest);

}  // namespace core
