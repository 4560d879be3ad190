// `velgrep search`: one grep request of the host, answered from the index
// or declined with the fallback marker.
#include "core/file.h"
#include "core/pool.h"
#include "core/output.h"
#include "index/default_dir.h"
#include "index/search_index.h"
#include "main/handlers.h"
#include "search/search.h"

namespace handlers {

HandlerResult search_cmd(cli::SearchCmd cmd) {
  core::set_threads(cmd.threads);
  auto root = core::canonicalize(cmd.root);
  if (!root) return core::fail(std::move(root.error()));
  if (cmd.index) {
    if (auto st = idx::check_index_dir(*cmd.index); !st) return core::fail(std::move(st.error()));
  }
  // May run twice, so it only reads cmd.index and cmd.dirty and never moves them out. The dirty
  // paths are laid over the opened index in memory, so a reopened index needs the overlay again.
  auto prepare = [&](bool rebuild) -> core::Result<idx::SearchIndex> {
    auto opened = idx::open_index(*root, {cmd.index, rebuild, cmd.refresh});
    if (!opened) return core::fail(std::move(opened.error()));
    if (!cmd.dirty.empty()) {
      if (auto s = idx::overlay_dirty(opened->index, *root, cmd.dirty); !s) return core::fail(std::move(s.error()));
    }
    return std::move(opened->index);
  };
  auto index = prepare(cmd.rebuild);
  if (!index) return core::fail(std::move(index.error()));

  search::SearchOptions opts;
  // A limit of 0 counts as none given and leaves the default of SearchOptions in place.
  if (cmd.head_limit && *cmd.head_limit != 0) opts.head_limit = *cmd.head_limit;
  opts.pattern = std::move(cmd.pattern);
  opts.paths = std::move(cmd.paths);
  // A nonzero context overrides both sides: context 2 with before 5 gives 2 and 2, while context 0
  // keeps before 5.
  opts.before = cmd.context != 0 ? cmd.context : cmd.before;
  opts.after = cmd.context != 0 ? cmd.context : cmd.after;
  opts.glob = std::move(cmd.glob);
  opts.type = std::move(cmd.type);
  opts.offset = cmd.offset;
  opts.case_insensitive = cmd.case_insensitive;
  opts.multiline = cmd.multiline;
  opts.output_mode = search::output_mode_from(cmd.output_mode);

  auto outcome = search::search(*root, *index, opts);
  // Checked before the outcome is read, since a fallback or an empty result may itself come from
  // damaged data. The retry happens once and reuses opts, because the pattern and paths have
  // already been moved out of cmd.
  if (index->damaged()) {
    // Found only while answering: the saved index is rebuilt, as for one
    // that fails to load, and the answer comes from the new one.
    index = prepare(true);
    if (!index) return core::fail(std::move(index.error()));
    outcome = search::search(*root, *index, opts);
  }
  // Declining leaves standard output untouched, and status 10 is returned even if writing the
  // marker fails.
  if (auto* fb = std::get_if<search::Fallback>(&outcome)) {
    const std::string line = "VELGREP_FALLBACK: " + fb->reason + "\n";
    (void)core::write_all(2, line);
    return 10;
  }
  const auto& lines = std::get<search::Lines>(outcome).lines;
  core::OutputBuffer out(1);
  for (const auto& l : lines) {
    if (auto s = out.write(l); !s) return core::fail(std::move(s.error()));
    if (auto s = out.write("\n"); !s) return core::fail(std::move(s.error()));
  }
  // Flushed before the status is chosen, so a failed write becomes an error instead of 0 or 1.
  if (auto s = out.flush(); !s) return core::fail(std::move(s.error()));
  return lines.empty() ? 1 : 0;
}

}  // namespace handlers
