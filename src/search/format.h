// Search results and the three output formats of the host's grep tool.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace search {

enum class OutputMode { Content, FilesWithMatches, Count };

// "files_with_matches" and "count" select those modes; every other text,
// the default "content" included, selects content mode.
OutputMode output_mode_from(const std::string& text);

struct SearchHit {
  std::string path;     // workspace-relative, as recorded in the index
  std::string text;     // content: the line without terminator; count: the number of matches
  std::size_t line = 0; // content: 1-based line number
  bool is_context = false;
};

// Skips `offset` hits, keeps at most `head_limit` of the rest, and formats
// each as one line: "path:line:text" (match) / "path-line-text" (context),
// "path", or "path:count".
std::vector<std::string> format_hits(const std::vector<SearchHit>& hits, OutputMode mode, std::size_t offset,
                                     std::optional<std::size_t> head_limit);

}  // namespace search
