// The command handlers. Each takes its options record and returns an exit
// status or an error value; none ends the process itself.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "main/cli.h"

namespace handlers {

using HandlerResult = core::Result<std::uint8_t>;

HandlerResult index_cmd(cli::IndexCmd cmd);
HandlerResult search_cmd(cli::SearchCmd cmd);
HandlerResult bench_cmd(cli::BenchCmd cmd);
HandlerResult filter_paths_cmd(cli::FilterPathsCmd cmd);
HandlerResult snapshot_changed_paths_cmd(cli::FilterPathsCmd cmd);
HandlerResult snapshot_dirty_paths_cmd(cli::FilterPathsCmd cmd);

}  // namespace handlers
