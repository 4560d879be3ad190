// Commands whose machinery is not written yet say so instead of pretending.
#include "main/handlers.h"

namespace handlers {

namespace {

HandlerResult not_available(const char* name) {
  return core::fail("the `{}` command is not available yet", name);
}

}  // namespace

HandlerResult bench_cmd(cli::BenchCmd) { return not_available("bench"); }
HandlerResult filter_paths_cmd(cli::FilterPathsCmd) { return not_available("filter-paths"); }
HandlerResult snapshot_changed_paths_cmd(cli::FilterPathsCmd) { return not_available("snapshot-changed-paths"); }
HandlerResult snapshot_dirty_paths_cmd(cli::FilterPathsCmd) { return not_available("snapshot-dirty-paths"); }

}  // namespace handlers
