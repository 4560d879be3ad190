/*
 * Builds the message chain from the inside out: each caller's context goes in front.
 */
#include "core/error.h"

#include <cstring>

namespace core {

Error Error::from_errno(int err) {
  Error e(std::strerror(err));
  // Adding context touches only chain_, so this code survives any wrapping.
  e.os_error_ = err;
  return e;
}

Error& Error::context(std::string message) & {
  chain_.insert(chain_.begin(), std::move(message));
  return *this;
}

Error&& Error::context(std::string message) && {
  chain_.insert(chain_.begin(), std::move(message));
  return std::move(*this);
}

std::string Error::message() const {
  std::string out;
  for (const auto& m : chain_) {
    if (!out.empty()) out += ": ";
    out += m;
  }
  return out;
}

}  // namespace core
