#include "core/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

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
        err = errno;
        break;
      }
      if (n == 0) break;
      len += static_cast<std::size_t>(n);
    }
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
    if (n == 0) return fail_errno(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string display_path(std::string_view path) { return lossy_utf8(path); }

Result<std::string> canonicalize(const std::string& path) {
  char* p = ::realpath(path.c_str(), nullptr);
  if (!p) return fail_errno();
  std::string out(p);
  std::free(p);
  return out;
}

namespace {

// Components of a path the way a path library sees them: a leading "/" is a
// component of its own, "." components (except a leading one) and empty
// components vanish.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  if (!p.empty() && p.front() == '/') out.push_back("/");
  std::size_t i = 0;
  bool first = true;
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view c = p.substr(i, j - i);
    if (!c.empty() && !(c == "." && !(first && out.empty()))) out.push_back(c);
    if (!c.empty()) first = false;
    i = j + 1;
  }
  return out;
}

}  // namespace

bool same_path_components(std::string_view a, std::string_view b) {
  return components(a) == components(b);
}

bool strip_path_prefix(std::string_view path, std::string_view base, std::string_view* rest) {
  const auto pc = components(path);
  const auto bc = components(base);
  if (bc.size() > pc.size()) return false;
  for (std::size_t i = 0; i < bc.size(); ++i) {
    if (pc[i] != bc[i]) return false;
  }
  if (bc.size() == pc.size()) {
    *rest = std::string_view();
    return true;
  }
  // Point into `path` at the first remaining component; the rest keeps its
  // original spelling (later components are returned as written).
  const char* start = pc[bc.size()].data();
  *rest = path.substr(static_cast<std::size_t>(start - path.data()));
  while (!rest->empty() && rest->back() == '/') rest->remove_suffix(1);
  return true;
}

}  // namespace core
