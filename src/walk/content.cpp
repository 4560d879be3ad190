#include "walk/content.h"

#include <fcntl.h>
#include <unistd.h>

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

}  // namespace walk
