// Declining is not failing: an operation that finds a request beyond what
// the index can answer exactly gives a reason text in place of its value.
// Reasons are lower-case phrases without a final full stop; those the host
// must take to ripgrep end in "; use ripgrep". Only the search handler turns
// a reason into the fallback marker; errors (core::Error) are for failures.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace core {

template <class T>
using OrReason = std::expected<T, std::string>;

inline std::unexpected<std::string> decline(std::string reason) {
  return std::unexpected<std::string>(std::move(reason));
}

template <class... Args>
std::unexpected<std::string> decline(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<std::string>(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace core
