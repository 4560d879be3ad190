/*
 * Turns a command line into one handler call. Parsing yields either an exit status, returned at
 * once with no handler run, or a parsed command whose variant alternative picks the handler.
 */
#include "main/run.h"

#include <variant>

namespace driver {

handlers::HandlerResult run(int argc, char** argv) {
  cli::ParseOutcome parsed = cli::parse(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return static_cast<std::uint8_t>(*status);
  cli::Command& command = std::get<cli::Cli>(parsed).command;
  struct Dispatch {
    handlers::HandlerResult operator()(cli::Index& c) { return handlers::index_cmd(std::move(c.cmd)); }
    handlers::HandlerResult operator()(cli::Search& c) { return handlers::search_cmd(std::move(c.cmd)); }
    handlers::HandlerResult operator()(cli::Bench& c) { return handlers::bench_cmd(std::move(c.cmd)); }
    handlers::HandlerResult operator()(cli::FilterPaths& c) {
      return handlers::filter_paths_cmd(std::move(c.cmd));
    }
    handlers::HandlerResult operator()(cli::SnapshotChangedPaths& c) {
      return handlers::snapshot_changed_paths_cmd(std::move(c.cmd));
    }
    handlers::HandlerResult operator()(cli::SnapshotDirtyPaths& c) {
      return handlers::snapshot_dirty_paths_cmd(std::move(c.cmd));
    }
  };
  // The visitor must accept each alternative of the command variant, or this does not compile.
  // Options are moved into the handler, leaving the parsed command spent.
  return std::visit(Dispatch{}, command);
}

}  // namespace driver
