// A read-only memory mapping of a whole file. Saved indexes are used in
// place through these: a lookup touches only the pages it reads.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/error.h"

namespace store {

// Which file a path named when it was opened (device and inode number).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

class MappedFile {
 public:
  // Opens, maps, closes the descriptor (the mapping stays valid). Errors:
  // the plain system error when the file cannot be opened; context
  // "mmap {path}" when it cannot be mapped (a length beyond the address
  // space: "memory map length overflows isize"). An empty file maps to an
  // empty span.
  static core::Result<MappedFile> map(const std::string& path);

  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  // The file that was mapped; zero for a default-constructed mapping.
  const FileIdentity& identity() const { return identity_; }

 private:
  MappedFile(const std::uint8_t* data, std::size_t size, FileIdentity identity)
      : data_(data), size_(size), identity_(identity) {}
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  FileIdentity identity_;
};

}  // namespace store
