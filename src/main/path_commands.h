// The path-list commands: NUL-separated workspace-relative paths on standard
// input, NUL-terminated paths on standard output.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "index/search_index.h"

namespace handlers {

// Standard input split at NUL bytes, empty pieces skipped. Every entry must
// be UTF-8 and relative (no root, no leading ".", no ".."); entries are
// returned byte for byte, in order, duplicates kept.
core::Result<std::vector<std::string>> read_filter_paths();
// Parses the bytes of a path list as read_filter_paths does.
core::Result<std::vector<std::string>> parse_filter_paths(std::string_view input);

// Each path followed by one NUL, in one buffered stream; status 0.
core::Result<std::uint8_t> write_filter_paths(const std::vector<std::string>& paths);

// The index saved in the workspace's default directory, if it was built for
// this (canonical) root.
core::Result<idx::SearchIndex> load_workspace_snapshot(const std::string& root);

}  // namespace handlers
