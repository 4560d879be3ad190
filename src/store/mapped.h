// A read-only memory mapping of a whole file. Saved indexes are used in
// place through these: a lookup touches only the pages it reads.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/error.h"

namespace store {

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

 private:
  MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace store
