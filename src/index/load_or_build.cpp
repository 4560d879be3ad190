// Choosing, once per command, between the saved index as it is, the saved
// index overlaid with the files that changed since it was written, and a new
// build.
#include <unordered_map>

#include "core/file.h"
#include "git/git.h"
#include "index/search_index.h"
#include "index/siblings.h"

namespace idx {

namespace {

// Past this many changes, making up this share of all files, a rebuild is
// cheaper than overlaying every lookup.
constexpr std::uint64_t kRebuildMinChanges = 200;
constexpr std::uint64_t kRebuildMinPercent = 15;

// Overlays what changed on disk since `ix` was saved. True when so much
// changed that a rebuild is better.
core::Result<bool> refresh(SearchIndex& ix, const std::string& root) {
  // Every saved record is compared below, so every one must be as written;
  // one that is not makes the whole index unusable.
  if (!ix.records_intact()) return true;
  auto sources = walk::collect_sources(root, root);
  if (!sources) return core::fail(std::move(sources.error()));

  std::unordered_map<std::string_view, std::uint32_t> by_rel;
  by_rel.reserve(ix.files.size());
  for (std::uint32_t i = 0; i < ix.files.size(); ++i) by_rel.emplace(ix.files[i].rel, i);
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
    const auto it = by_rel.find(s.rel);
    if (it != by_rel.end()) {
      IndexedFile& rec = ix.files[it->second];
      if (rec.mtime_ms == s.mtime_ms && rec.size == s.size) continue;
      ix.hide(it->second);
      if (auto st = ix.index_overlay(it->second, root, s.rel); !st) return core::fail(std::move(st.error()));
      rec.mtime_ms = s.mtime_ms;
      rec.size = s.size;
    } else {
      const std::uint32_t id = ix.append_file(s.rel, s.mtime_ms, s.size);
      if (auto st = ix.index_overlay(id, root, s.rel); !st) return core::fail(std::move(st.error()));
    }
    ++changed;
  }
  const std::uint64_t n = ix.files.size();
  return n != 0 && changed >= kRebuildMinChanges && changed * 100 / n >= kRebuildMinPercent;
}

}  // namespace

core::Result<SearchIndex> build_and_save(const std::string& root, const std::string& dir, bool from_scratch,
                                         Placement placement) {
  const Siblings siblings = siblings_of(dir, root, git::probe_cached(root), placement);
  std::optional<SearchIndex> made;
  if (!from_scratch) {
    if (auto source = derive_source(siblings, root)) {
      auto derived = SearchIndex::derive(root, source->index, source->written_ms);
      if (!derived) return core::fail(std::move(derived.error()));
      made = std::move(*derived);
    }
  }
  if (!made) {
    auto built = SearchIndex::build(root);
    if (!built) return core::fail(std::move(built.error()));
    made = std::move(*built);
  }
  if (auto layout = made->write(dir); !layout) return core::fail(std::move(layout.error()));
  prune_siblings(siblings, dir, kKeptRevisions);
  return std::move(*made);
}

core::Result<SearchIndex> load_or_build(const std::string& root, const std::string& dir, bool rebuild,
                                        bool refresh_requested, std::optional<core::Result<SearchIndex>> loaded,
                                        Placement placement) {
  // The saved index is read before the probe's answer is needed: a probe
  // started earlier (git::start_probe) then runs while the index loads.
  if (!rebuild && !loaded) loaded = SearchIndex::load(dir);
  const auto& info = git::probe_cached(root);
  const std::optional<std::string> revision = info ? std::optional(info->head) : std::nullopt;

  if (!rebuild && *loaded) {
    SearchIndex& ix = **loaded;
    if (ix.git_revision == revision && core::same_path_components(ix.root, root)) {
      if (!refresh_requested) return std::move(ix);
      auto too_much = refresh(ix, root);
      if (!too_much) return core::fail(std::move(too_much.error()));
      if (!*too_much) return std::move(ix);
    }
  }

  return build_and_save(root, dir, rebuild, placement);
}

std::optional<SearchIndex> load_intact(const std::string& dir, const std::string& root) {
  auto ix = SearchIndex::load(dir);
  if (!ix || !ix->verified() || !core::same_path_components(ix->root, root) || !ix->all_intact()) return std::nullopt;
  return std::move(*ix);
}

}  // namespace idx
