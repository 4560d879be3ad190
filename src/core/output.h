// Buffered writing to a file descriptor (standard output): one process writes
// its whole result through one of these, so lines never interleave, and a
// failed write (a closed pipe: SIGPIPE is ignored) comes back as an error.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

class OutputBuffer {
 public:
  explicit OutputBuffer(int fd) : fd_(fd) {}
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  Status write(std::string_view bytes);
  // Writes what is buffered. Call before the buffer goes out of scope.
  Status flush();

 private:
  static constexpr std::size_t kCapacity = 1 << 16;
  int fd_;
  std::string buf_;
};

}  // namespace core
