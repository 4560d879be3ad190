// Error values. Fallible operations return `Result<T>`; an `Error` carries a
// chain of messages, outermost context first, and (when it started as a system
// call failure) the errno of that innermost cause, so callers can tell "not
// found" from other failures without parsing text.
#pragma once

#include <cerrno>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace core {

class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // The operating system's description of `err` (strerror), remembering `err`.
  static Error from_errno(int err);

  // Adds `message` as the new outermost context.
  Error& context(std::string message) &;
  Error&& context(std::string message) &&;

  // Outermost context first, innermost cause last; never empty.
  const std::vector<std::string>& chain() const { return chain_; }

  // The chain joined by ": ", as `main` prints it.
  std::string message() const;

  // errno of the innermost cause, or 0 when it was not a system error.
  int os_error() const { return os_error_; }

 private:
  std::vector<std::string> chain_;
  int os_error_ = 0;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

template <class... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(Error(fmt::format(f, std::forward<Args>(args)...)));
}

// The current errno as an error value.
inline std::unexpected<Error> fail_errno(int err = errno) {
  return std::unexpected<Error>(Error::from_errno(err));
}

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// Passes `r` through, adding `message` as outer context when it holds an error.
template <class T>
Result<T> context(Result<T>&& r, std::string message) {
  if (!r) r.error().context(std::move(message));
  return std::move(r);
}

}  // namespace core
