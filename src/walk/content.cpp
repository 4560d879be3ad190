#include "walk/content.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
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

// Reads the rest of `fd` into `out` (replacing its content) in as few reads
// as `size_hint` allows: one more byte than that is asked for, so that an
// unchanged file ends in a short read. Returns 0 or the errno of a failed read.
int read_all(int fd, std::size_t size_hint, std::string& out) {
  std::size_t len = 0;
  std::size_t want = size_hint + 1;
  int err = 0;
  bool more = true;
  while (more) {
    // The read happens inside the resize, so no byte is zero-filled first.
    out.resize_and_overwrite(len + want, [&](char* buf, std::size_t) {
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
  return err;
}

// The mapping a thread's FileView is reading, for the bus-error handler.
// Initial-exec TLS: reading it in a signal handler allocates nothing.
struct Watch {
  char* begin = nullptr;
  std::size_t size = 0;
  volatile sig_atomic_t torn = 0;
};
[[gnu::tls_model("initial-exec")]] thread_local Watch t_watch;
struct sigaction g_previous_bus_action;

void on_bus_error(int sig, siginfo_t* info, void* context) {
  Watch& w = t_watch;
  char* at = static_cast<char*>(info->si_addr);
  if (w.begin != nullptr && at >= w.begin && at < w.begin + w.size) {
    // The file ended before its mapping: zero pages from the faulting one
    // to the mapping's end, and the access that faulted is retried.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    char* from = reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(at) & ~(page - 1));
    const std::size_t len = static_cast<std::size_t>(w.begin + w.size - from);
    if (::mmap(from, len, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      w.torn = 1;
      return;
    }
  }
  // Not ours: whatever would have happened without this handler.
  const struct sigaction& prev = g_previous_bus_action;
  if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction != nullptr) {
    prev.sa_sigaction(sig, info, context);
  } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
    prev.sa_handler(sig);
  } else {
    ::signal(SIGBUS, SIG_DFL);  // the access faults again and ends the process
  }
}

void watch_bus_errors() {
  static const bool installed = [] {
    struct sigaction sa = {};
    sa.sa_sigaction = on_bus_error;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    return ::sigaction(SIGBUS, &sa, &g_previous_bus_action) == 0;
  }();
  (void)installed;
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
  const int err = read_all(fd, size_hint, out.bytes);
  ::close(fd);
  if (err) return failed(err);
  finish(out);
  return {};
}

core::Status FileView::open(const std::string& path, std::size_t size_hint, bool map) {
  close();
  const auto failed = [&](int err) {
    return core::fail(core::Error::from_errno(err).context("reading " + core::display_path(path)));
  };
  core::ScopedFd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return failed(errno);
  struct stat st;
  // The recorded size decides whether the file's own is worth asking for.
  if (map && size_hint >= kMapAtLeast && t_watch.begin == nullptr && ::fstat(f.fd, &st) == 0 &&
      S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) >= kMapAtLeast &&
      static_cast<std::uint64_t>(st.st_size) <= SIZE_MAX) {
    const auto size = static_cast<std::size_t>(st.st_size);
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, f.fd, 0);
    if (p != MAP_FAILED) {
      watch_bus_errors();
      map_ = p;
      map_size_ = size;
      t_watch.begin = static_cast<char*>(p);
      t_watch.size = size;
      t_watch.torn = 0;
      bytes_ = std::string_view(static_cast<const char*>(p), size);
      if (const Utf16 order = utf16_order(bytes_); order != Utf16::None) {
        buffer_ = transcode_utf16(bytes_, order);
        bytes_ = buffer_;
        transcoded_ = true;
      }
      return {};
    }
  }
  if (const int err = read_all(f.fd, size_hint, buffer_)) return failed(err);
  bytes_ = buffer_;
  if (const Utf16 order = utf16_order(bytes_); order != Utf16::None) {
    buffer_ = transcode_utf16(bytes_, order);
    bytes_ = buffer_;
    transcoded_ = true;
  }
  return {};
}

bool FileView::torn() const { return map_ != nullptr && t_watch.torn != 0; }

void FileView::close() {
  if (map_ != nullptr) {
    t_watch = {};
    ::munmap(map_, map_size_);
    map_ = nullptr;
    map_size_ = 0;
  }
  bytes_ = {};
  transcoded_ = false;
}

}  // namespace walk
