// filter-paths, snapshot-changed-paths and snapshot-dirty-paths: questions
// about paths that the host can ask without running a search.
#include "main/path_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/file.h"
#include "core/output.h"
#include "core/path.h"
#include "core/utf8.h"
#include "main/handlers.h"
#include "walk/walk.h"

namespace handlers {

core::Result<std::vector<std::string>> parse_filter_paths(std::string_view input) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\0', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view piece = input.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    if (auto e = core::utf8_error(piece)) {
      return core::fail(core::Error(*e).context("filter path is not valid UTF-8"));
    }
    // Components as a path library sees them: a leading "/" (root) or a
    // leading "." and any ".." are not ordinary names; an inner "." and
    // empty components between repeated "/" vanish.
    const core::RelParts parts = core::rel_parts(piece);
    if (parts.absolute || parts.leading_dot || parts.dotdot) {
      return core::fail("filter path must be workspace-relative: {}", piece);
    }
    out.emplace_back(piece);
  }
  return out;
}

core::Result<std::vector<std::string>> read_filter_paths() {
  auto input = core::read_fd(0);
  if (!input) {
    if (input.error().os_error() == EBADF) return std::vector<std::string>{};  // closed stdin: empty
    return core::fail(std::move(input.error()));
  }
  return parse_filter_paths(*input);
}

core::Result<std::uint8_t> write_filter_paths(const std::vector<std::string>& paths) {
  core::OutputBuffer out(1);
  for (const auto& p : paths) {
    if (auto s = out.write(p); !s) return core::fail(std::move(s.error()));
    if (auto s = out.write(std::string_view("\0", 1)); !s) return core::fail(std::move(s.error()));
  }
  if (auto s = out.flush(); !s) return core::fail(std::move(s.error()));
  return 0;
}

core::Result<idx::SearchIndex> load_workspace_snapshot(const std::string& root) {
  const std::string dir = idx::SearchIndex::default_dir(root);
  auto index = idx::SearchIndex::load(dir);
  if (!index) return core::fail(std::move(index.error()));
  // A root that is not UTF-8 was saved as display text, which names no
  // directory; it is compared in that form.
  const std::string shown = core::display_path(root);
  if (shown != root) {
    if (!core::same_path_components(index->root, shown)) {
      return core::fail("saved index belongs to a different workspace");
    }
  } else {
    auto saved = core::canonicalize(index->root);
    if (!saved) return core::fail(std::move(saved.error()));
    if (!core::same_path_components(*saved, root)) return core::fail("saved index belongs to a different workspace");
  }
  // Every record is compared, so every one must be as written.
  if (!index->records_intact()) {
    return core::fail("index under {} is damaged", core::display_path(dir));
  }
  return index;
}

HandlerResult filter_paths_cmd(cli::FilterPathsCmd cmd) {
  auto root = core::canonicalize(cmd.root);
  if (!root) return core::fail(std::move(root.error()));
  auto paths = read_filter_paths();
  if (!paths) return core::fail(std::move(paths.error()));
  auto excluded = walk::ignored_paths(*root, *paths);
  if (!excluded) return core::fail(std::move(excluded.error()));
  std::erase_if(*paths, [&](const std::string& p) { return excluded->contains(p); });
  return write_filter_paths(*paths);
}

namespace {

// Whether the snapshot holds `f` as it is now.
bool unchanged(const idx::SearchIndex& snapshot, const walk::SourceFile& f) {
  const auto id = snapshot.id_of(f.rel);
  return id && !idx::changed_since_indexed(snapshot.files[*id], f);
}

}  // namespace

HandlerResult snapshot_changed_paths_cmd(cli::FilterPathsCmd cmd) {
  auto root = core::canonicalize(cmd.root);
  if (!root) return core::fail(std::move(root.error()));
  auto paths = read_filter_paths();
  if (!paths) return core::fail(std::move(paths.error()));
  auto snapshot = load_workspace_snapshot(*root);
  if (!snapshot) return core::fail(std::move(snapshot.error()));

  std::unordered_set<std::string> seen;
  std::vector<std::string> result;
  for (const auto& path : *paths) {
    auto rel = idx::normalize_rel(path);
    if (!rel || !seen.insert(*rel).second) continue;
    struct stat st;
    if (::stat(core::join_path(*root, *rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      result.push_back(*rel);
      continue;
    }
    auto file = walk::source_file(*root, *rel);
    if (!file) return core::fail(std::move(file.error()));
    if (*file) {
      if (!unchanged(*snapshot, **file)) result.push_back(*rel);
      continue;
    }
    // Gone or no longer indexable: reported when the snapshot held it, or
    // held files below it (a directory that was removed).
    const bool held = snapshot->id_of(*rel).has_value() ||
                      std::any_of(snapshot->files.begin(), snapshot->files.end(),
                                  [&](const idx::IndexedFile& f) { return core::is_under(f.rel, *rel); });
    if (held) result.push_back(*rel);
  }
  return write_filter_paths(result);
}

HandlerResult snapshot_dirty_paths_cmd(cli::FilterPathsCmd cmd) {
  auto root = core::canonicalize(cmd.root);
  if (!root) return core::fail(std::move(root.error()));
  auto snapshot = load_workspace_snapshot(*root);
  if (!snapshot) return core::fail(std::move(snapshot.error()));
  auto sources = walk::collect_sources(*root, *root);
  if (!sources) return core::fail(std::move(sources.error()));

  std::unordered_set<std::string_view> walked;
  walked.reserve(sources->size());
  std::vector<std::string> result;
  for (const auto& s : *sources) {
    walked.insert(s.rel);
    if (!unchanged(*snapshot, s)) result.push_back(s.rel);
  }
  for (const auto& f : snapshot->files) {
    if (!walked.contains(f.rel)) result.emplace_back(f.rel);
  }
  std::sort(result.begin(), result.end());
  result.erase(std::unique(result.begin(), result.end()), result.end());
  return write_filter_paths(result);
}

}  // namespace handlers
