#include "walk/content.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/file.h"
#include "core/utf8.h"

namespace walk {

bool looks_binary(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char buf[8192];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n < 0) return true;
  return std::memchr(buf, 0, static_cast<std::size_t>(n)) != nullptr;
}

core::Result<FileText> read_text(const std::string& path) {
  auto bytes = core::read_file(path);
  if (!bytes) return core::fail(std::move(bytes.error()).context("reading " + core::display_path(path)));
  const bool utf8 = core::utf8_valid(*bytes);
  return FileText{std::move(*bytes), utf8};
}

core::Status read_text_into(const std::string& path, std::size_t size_hint, FileText& out) {
  const auto failed = [&](int err) {
    return core::fail(core::Error::from_errno(err).context("reading " + core::display_path(path)));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  std::size_t len = 0;
  std::size_t want = size_hint + 1;  // one more, so that an unchanged file ends in a short read
  int err = 0;
  bool more = true;
  while (more) {
    // The read happens inside the resize, so no byte is zero-filled first.
    out.bytes.resize_and_overwrite(len + want, [&](char* buf, std::size_t) {
      ssize_t n;
      do {
        n = ::read(fd, buf + len, want);
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        err = errno;
        more = false;
        return len;
      }
      len += static_cast<std::size_t>(n);
      more = static_cast<std::size_t>(n) == want;  // a short read is the end of the file
      return len;
    });
    want = std::max<std::size_t>(want, 1 << 16);
  }
  ::close(fd);
  if (err) return failed(err);
  out.utf8 = core::utf8_valid(out.bytes);
  return {};
}

}  // namespace walk
