/*
 * Maps a mode name to an output mode and renders the requested slice of the hits as text lines, in
 * the order given.
 */
#include "search/format.h"

#include <fmt/format.h>

namespace search {

OutputMode output_mode_from(const std::string& text) {
  if (text == "files_with_matches") return OutputMode::FilesWithMatches;
  if (text == "count") return OutputMode::Count;
  return OutputMode::Content;
}

std::vector<std::string> format_hits(const std::vector<SearchHit>& hits, OutputMode mode, std::size_t offset,
                                     std::optional<std::size_t> head_limit) {
  std::vector<std::string> lines;
  // Also keeps the subtractions below from wrapping around, since offset is less than the size
  // from here on.
  if (offset >= hits.size()) return lines;
  std::size_t end = hits.size();
  // Comparing with the remaining count avoids overflow in offset plus limit. With 10 hits, offset
  // 4 and limit 3, end is 7; a limit of 0 gives no lines.
  if (head_limit && *head_limit < end - offset) end = offset + *head_limit;
  lines.reserve(end - offset);
  for (std::size_t i = offset; i < end; ++i) {
    const SearchHit& h = hits[i];
    switch (mode) {
      case OutputMode::Content: {
        const char sep = h.is_context ? '-' : ':';
        lines.push_back(fmt::format("{}{}{}{}{}", h.path, sep, h.line, sep, h.text));
        break;
      }
      case OutputMode::FilesWithMatches:
        lines.push_back(h.path);
        break;
      case OutputMode::Count:
        lines.push_back(fmt::format("{}:{}", h.path, h.text));
        break;
    }
  }
  return lines;
}

}  // namespace search
