// Which files the overlay takes in, and when: the one rule for a file that
// changed since it was indexed, the refresh of a whole workspace, and the
// host's list of files it has just written.
#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>

#include "core/file.h"
#include "core/path.h"
#include "index/search_index.h"
#include "walk/walk.h"

namespace idx {

bool changed_since_indexed(const IndexedFile& record, std::uint64_t size, std::uint64_t mtime_ms) {
  return record.mtime_ms != mtime_ms || record.size != size;
}

// Past this many changes, making up this share of all files, a rebuild is
// cheaper than overlaying every lookup.
constexpr std::uint64_t kRebuildMinChanges = 200;
constexpr std::uint64_t kRebuildMinPercent = 15;

core::Result<bool> refresh(SearchIndex& ix, const std::string& root) {
  // Every saved record is compared below, so every one must be as written;
  // one that is not makes the whole index unusable.
  if (!ix.records_intact()) return true;
  // A file whose time and size equal its record's was screened when it was
  // indexed: the walk lists it without opening it. The hook runs on the
  // pool's workers, so the rel map is made here, before they ask it.
  (void)ix.id_of({});
  const walk::Screened recorded = [&](std::string_view rel, std::uint64_t mtime_ms, std::uint64_t size) {
    const auto id = ix.id_of(rel);
    return id && !changed_since_indexed(ix.files[*id], size, mtime_ms);
  };
  auto sources = walk::collect_sources(root, root, &recorded);
  if (!sources) return core::fail(std::move(sources.error()));

  std::unordered_map<std::string_view, bool> walked;
  walked.reserve(sources->size());
  for (const auto& s : *sources) walked.emplace(s.rel, true);

  std::uint64_t changed = 0;
  for (std::uint32_t i = 0; i < ix.files.size(); ++i) {
    if (!walked.contains(ix.files[i].rel)) {
      ix.hide(i);
      ++changed;
    }
  }
  for (const auto& s : *sources) {
    const auto id = ix.id_of(s.rel);
    if (id && !changed_since_indexed(ix.files[*id], s)) continue;
    if (auto st = ix.overlay_source(root, s); !st) return core::fail(std::move(st.error()));
    ++changed;
  }
  const std::uint64_t n = ix.files.size();
  return n != 0 && changed >= kRebuildMinChanges && changed * 100 / n >= kRebuildMinPercent;
}

namespace {

// A dirty path may enter the index only where the walk could have found it:
// the walk follows no symbolic link, so a path that is one or passes through
// one (a link to /etc, or to a directory of the workspace, whose files the
// walk lists under their own names) is treated as excluded, and so is one
// that resolves outside the root by any other way.
bool walk_may_list(const std::string& root, const std::string& rel) {
  if (core::passes_through_link(root, rel)) return false;
  auto resolved = core::canonicalize(core::join_path(root, rel));
  std::string_view rest;
  return !resolved || core::strip_path_prefix(*resolved, root, &rest);
}

}  // namespace

core::Status overlay_dirty(SearchIndex& index, const std::string& root, const std::vector<std::string>& dirty) {
  std::vector<std::string> paths;
  for (const auto& value : dirty) {
    auto rel = normalize_rel(value);
    if (!rel) continue;
    if (std::find(paths.begin(), paths.end(), *rel) == paths.end()) paths.push_back(std::move(*rel));
  }
  auto excluded = walk::ignored_paths(root, paths);
  if (!excluded) return core::fail(std::move(excluded.error()));

  std::vector<std::string> dirs;
  for (const auto& rel : paths) {
    if (excluded->contains(rel) || !walk_may_list(root, rel)) {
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

}  // namespace idx
