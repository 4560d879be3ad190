/*
 * Ties a read-only mapping of a whole file to one owning object: map() creates it, moves hand over
 * its address and length and leave the source null, and the destructor unmaps whatever address is
 * not null.
 */
#include "store/mapped.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <limits>
#include <utility>

#include "core/file.h"

namespace store {

core::Result<MappedFile> MappedFile::map(const std::string& path) {
  core::ScopedFd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return core::fail_errno();
  // Built before fstat and mmap so that no formatting runs between a failed call and the reading
  // of errno.
  const std::string ctx = fmt::format("mmap {}", core::display_path(path));
  struct stat st;
  if (::fstat(f.fd, &st) != 0) return core::fail(core::Error::from_errno(errno).context(ctx));
  const auto len = static_cast<std::uint64_t>(st.st_size);
  const FileIdentity identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  if (len > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
    return core::fail(core::Error("memory map length overflows isize").context(ctx));
  }
  // mmap rejects a length of zero, so an empty file gets a null address but still keeps its
  // identity.
  if (len == 0) return MappedFile(nullptr, 0, identity);
  void* p = ::mmap(nullptr, static_cast<std::size_t>(len), PROT_READ, MAP_PRIVATE, f.fd, 0);
  if (p == MAP_FAILED) return core::fail(core::Error::from_errno(errno).context(ctx));
  return MappedFile(static_cast<const std::uint8_t*>(p), static_cast<std::size_t>(len), identity);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      identity_(std::exchange(other.identity_, {})) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  // Without this test a self-move would unmap the pages and then keep the stale pointer to them.
  if (this != &other) {
    if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    identity_ = std::exchange(other.identity_, {});
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

}  // namespace store
