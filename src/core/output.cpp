/*
 * Collects small writes in memory and hands them to write_all in larger pieces.
 */
#include "core/output.h"

#include "core/file.h"

namespace core {

Status OutputBuffer::write(std::string_view bytes) {
  if (buf_.size() + bytes.size() > kCapacity) {
    // Older bytes must go out before a large direct write, or output would change order.
    if (auto s = flush(); !s) return s;
    if (bytes.size() > kCapacity) return write_all(fd_, bytes);
  }
  buf_.append(bytes);
  return {};
}

Status OutputBuffer::flush() {
  if (buf_.empty()) return {};
  auto s = write_all(fd_, buf_);
  buf_.clear();
  return s;
}

}  // namespace core
