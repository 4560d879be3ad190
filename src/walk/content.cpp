#include "walk/content.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/file.h"
#include "core/utf8.h"

namespace walk {

namespace {

enum class Utf16 { None, Le, Be };

Utf16 utf16_order(std::string_view bytes) {
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') return Utf16::Le;
  if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') return Utf16::Be;
  return Utf16::None;
}

std::uint32_t unit_at(std::string_view bytes, std::size_t i, Utf16 order) {
  const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
  return order == Utf16::Le ? (a | b << 8) : (a << 8 | b);
}

// UTF-16 after its byte order mark as UTF-8, as the WHATWG decoder gives it.
std::string transcode_utf16(std::string_view bytes, Utf16 order) {
  constexpr std::uint32_t kReplacement = 0xFFFD;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  std::size_t i = 2;
  while (i + 1 < bytes.size()) {
    const std::uint32_t u = unit_at(bytes, i, order);
    i += 2;
    if (u < 0xD800 || u > 0xDFFF) {
      core::append_utf8(out, u);
    } else if (u <= 0xDBFF && i + 1 < bytes.size() && unit_at(bytes, i, order) >= 0xDC00 &&
               unit_at(bytes, i, order) <= 0xDFFF) {
      core::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit_at(bytes, i, order) - 0xDC00));
      i += 2;
    } else {
      core::append_utf8(out, kReplacement);  // an unpaired surrogate; the unit after it stands alone
    }
  }
  if (i < bytes.size()) core::append_utf8(out, kReplacement);  // a last odd byte
  return out;
}

void finish(FileText& text) {
  if (const Utf16 order = utf16_order(text.bytes); order != Utf16::None) {
    text.bytes = transcode_utf16(text.bytes, order);
    text.utf8 = false;
    text.transcoded = true;
    return;
  }
  text.utf8 = core::utf8_valid(text.bytes);
  text.transcoded = false;
}

}  // namespace

bool binary_bytes(std::string_view first_read) {
  const Utf16 order = utf16_order(first_read);
  if (order == Utf16::None) return std::memchr(first_read.data(), 0, first_read.size()) != nullptr;
  for (std::size_t i = 2; i + 1 < first_read.size(); i += 2) {
    if (unit_at(first_read, i, order) == 0) return true;
  }
  return false;
}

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
  return binary_bytes(std::string_view(buf, static_cast<std::size_t>(n)));
}

core::Result<FileText> read_text(const std::string& path) {
  auto bytes = core::read_file(path);
  if (!bytes) return core::fail(std::move(bytes.error()).context("reading " + core::display_path(path)));
  FileText text{std::move(*bytes)};
  finish(text);
  return text;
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
  finish(out);
  return {};
}

}  // namespace walk
