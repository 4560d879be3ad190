// The NUL-separated path-list reader on arbitrary bytes. It accepts the list
// exactly when every non-empty piece is UTF-8 and workspace-relative, and
// then returns those pieces unchanged, in order.
#include <string>
#include <vector>

#include "core/utf8.h"
#include "fuzz_input.h"
#include "main/path_commands.h"

namespace {

// A piece the reader must reject: a root, a leading "." component, or "..".
bool escapes(std::string_view p) {
  if (p.front() == '/') return true;
  bool first = true;
  std::size_t at = 0;
  while (at <= p.size()) {
    const std::size_t slash = std::min(p.find('/', at), p.size());
    const std::string_view part = p.substr(at, slash - at);
    if (part == ".." || (first && part == ".")) return true;
    if (!part.empty()) first = false;
    at = slash + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> pieces;
  bool acceptable = true;
  for (std::size_t start = 0; start <= input.size();) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    const std::string_view piece = input.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    if (core::utf8_error(piece) || escapes(piece)) {
      acceptable = false;
      break;
    }
    pieces.push_back(piece);
  }

  auto paths = handlers::parse_filter_paths(input);
  fuzz::check(paths.has_value() == acceptable, "accepts a list it must reject, or the reverse");
  if (!paths) {
    const std::string msg = paths.error().message();
    fuzz::check(msg.starts_with("filter path is not valid UTF-8: ") ||
                    msg.starts_with("filter path must be workspace-relative: "),
                "unexpected error text");
    return 0;
  }
  fuzz::check(paths->size() == pieces.size(), "entry count differs from the non-empty pieces");
  for (std::size_t i = 0; i < pieces.size(); ++i) fuzz::check((*paths)[i] == pieces[i], "an entry was changed");
  return 0;
}
