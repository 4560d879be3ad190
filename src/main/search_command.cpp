// `velgrep search`: one grep request of the host, answered from the index
// or declined with the fallback marker.
#include <sys/stat.h>

#include <algorithm>

#include "core/file.h"
#include "core/output.h"
#include "git/git.h"
#include "index/default_dir.h"
#include "index/search_index.h"
#include "main/handlers.h"
#include "search/search.h"
#include "walk/walk.h"

namespace handlers {

namespace {

// The host's list of files it has just written, applied in memory only:
// excluded paths are hidden, deleted or unreadable files hidden, others
// re-indexed, directories re-walked.
core::Status apply_dirty(idx::SearchIndex& index, const std::string& root, const std::vector<std::string>& dirty) {
  std::vector<std::string> paths;
  for (const auto& value : dirty) {
    auto rel = idx::normalize_rel(value);
    if (!rel) continue;
    if (std::find(paths.begin(), paths.end(), *rel) == paths.end()) paths.push_back(std::move(*rel));
  }
  auto excluded = walk::ignored_paths(root, paths);
  if (!excluded) return core::fail(std::move(excluded.error()));

  std::vector<std::string> dirs;
  for (const auto& rel : paths) {
    if (excluded->contains(rel)) {
      index.hide_scope(rel);
      continue;
    }
    struct stat st;
    if (::stat(core::join_path(root, rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      dirs.push_back(rel);
      continue;
    }
    auto file = walk::source_file(root, rel);
    if (!file) return core::fail(std::move(file.error()));
    if (*file) {
      index.reindex_source(root, **file);
    } else {
      index.hide_scope(rel);
    }
  }
  for (const auto& dir : dirs) {
    index.hide_scope(dir);
    auto files = walk::collect_sources(root, core::join_path(root, dir));
    if (!files) return core::fail(std::move(files.error()));
    for (const auto& f : *files) index.reindex_source(root, f);
  }
  return {};
}

}  // namespace

HandlerResult search_cmd(cli::SearchCmd cmd) {
  auto root = core::canonicalize(cmd.root);
  if (!root) return core::fail(std::move(root.error()));
  // git starts first and runs while the saved index loads: from the given
  // directory, or from where the probe will most likely place it (a guess
  // that is dropped unless the probe's answer names the same directory).
  git::start_probe(*root);
  std::optional<std::string> early_dir = cmd.index;
  if (!early_dir) {
    if (auto hint = git::peek(*root)) early_dir = idx::default_dir_for(*root, hint);
  }
  std::optional<core::Result<idx::SearchIndex>> early;
  if (early_dir && !cmd.rebuild) early = idx::SearchIndex::load(*early_dir);
  const std::string dir = cmd.index ? *cmd.index : idx::SearchIndex::default_dir(*root);
  if (early && *early_dir != dir) early.reset();

  auto prepare = [&](bool rebuild, std::optional<core::Result<idx::SearchIndex>> loaded) -> core::Result<idx::SearchIndex> {
    auto index = idx::load_or_build(*root, dir, rebuild, cmd.refresh, std::move(loaded),
                                    cmd.index ? idx::Placement::Given : idx::Placement::Default);
    if (!index) return core::fail(std::move(index.error()));
    if (!cmd.dirty.empty()) {
      if (auto s = apply_dirty(*index, *root, cmd.dirty); !s) return core::fail(std::move(s.error()));
    }
    return index;
  };
  auto index = prepare(cmd.rebuild, std::move(early));
  if (!index) return core::fail(std::move(index.error()));

  search::SearchOptions opts;
  if (cmd.head_limit && *cmd.head_limit != 0) opts.head_limit = *cmd.head_limit;
  opts.pattern = std::move(cmd.pattern);
  opts.paths = std::move(cmd.paths);
  opts.before = cmd.context != 0 ? cmd.context : cmd.before;
  opts.after = cmd.context != 0 ? cmd.context : cmd.after;
  opts.glob = std::move(cmd.glob);
  opts.type = std::move(cmd.type);
  opts.offset = cmd.offset;
  opts.case_insensitive = cmd.case_insensitive;
  opts.multiline = cmd.multiline;
  opts.output_mode = search::output_mode_from(cmd.output_mode);

  auto outcome = search::search(*root, *index, opts);
  if (index->damaged()) {
    // Found only while answering: the saved index is rebuilt, as for one
    // that fails to load, and the answer comes from the new one.
    index = prepare(true, std::nullopt);
    if (!index) return core::fail(std::move(index.error()));
    outcome = search::search(*root, *index, opts);
  }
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
  if (auto s = out.flush(); !s) return core::fail(std::move(s.error()));
  return lines.empty() ? 1 : 0;
}

}  // namespace handlers
