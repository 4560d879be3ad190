// Helpers shared by the fuzz targets: splitting one fuzzer input into the
// pieces a target needs, and failing loudly on a broken property.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

// Reads an input front to back: a flag byte, then pieces separated by NUL.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }

  // Everything up to the next NUL (consumed), or the rest.
  std::string_view piece() {
    const std::size_t end = rest_.find('\0');
    const std::string_view p = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return p;
  }

  // The next `n` bytes, or fewer at the end.
  std::string_view take(std::size_t n) {
    const std::string_view p = rest_.substr(0, n);
    rest_.remove_prefix(p.size());
    return p;
  }

  std::string_view rest() {
    const std::string_view r = rest_;
    rest_ = {};
    return r;
  }

  bool empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// A property the target checks does not hold: report it and abort, which
// libFuzzer records as a crash with the input that caused it.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

}  // namespace fuzz
