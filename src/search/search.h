// One grep request answered from the index: plan, filters, candidates,
// verification, output lines; or the reason the index cannot answer exactly.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "index/search_index.h"
#include "search/format.h"

namespace search {

struct SearchOptions {
  std::optional<std::size_t> head_limit;  // absent: unlimited
  std::string pattern;
  std::vector<std::string> paths;
  std::size_t before = 0;
  std::size_t after = 0;
  std::optional<std::string> glob;
  std::optional<std::string> type;
  std::size_t offset = 0;
  bool case_insensitive = false;
  bool multiline = false;
  OutputMode output_mode = OutputMode::Content;
};

struct Lines {
  std::vector<std::string> lines;
};
struct Fallback {
  std::string reason;
};
using SearchOutcome = std::variant<Lines, Fallback>;

// The reason given when the index turned out damaged during the search
// (idx::SearchIndex::damaged); a caller that can rebuild does so instead.
inline constexpr std::string_view kDamagedIndexReason = "the saved index is damaged";

// Never fails: every problem is a fallback, or for one unreadable candidate
// a silent skip.
SearchOutcome search(const std::string& root, const idx::SearchIndex& index, const SearchOptions& opts);

}  // namespace search
