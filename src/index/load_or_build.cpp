// Opening the index of a workspace: the git probe, the directory, the load,
// and the choice, once per command, between the saved index as it is, the
// saved index overlaid with the files that changed since it was written, and
// a new build (derived from a sibling's index where one serves).
#include <cerrno>

#include "core/file.h"
#include "git/git.h"
#include "index/default_dir.h"
#include "index/search_index.h"
#include "index/siblings.h"
#include "store/writer.h"

namespace idx {

namespace {

bool cannot_write_there(const core::Error& e) {
  const int err = e.os_error();
  return err == EACCES || err == EROFS || err == EPERM;
}

}  // namespace

core::Result<SearchIndex> build_and_save(const std::string& root, const std::string& dir, bool from_scratch,
                                         Placement placement, bool answer_unsaved) {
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
  if (auto layout = made->write(dir); !layout) {
    // A directory this process may not write (read-only, or another user's)
    // keeps whatever it holds; a search answers from the index in memory.
    // Any other failure (a full disk) is an error: the old index stays whole.
    if (!answer_unsaved || !cannot_write_there(layout.error())) return core::fail(std::move(layout.error()));
    (void)core::write_all(2, fmt::format("index not saved: {}\n", layout.error().message()));
    return std::move(*made);
  }
  prune_siblings(siblings, dir, kKeptRevisions);
  return std::move(*made);
}

namespace {

// load_or_build, given what loading `dir` gave if that was done already.
core::Result<SearchIndex> decide(const std::string& root, const std::string& dir, bool rebuild,
                                 bool refresh_requested, std::optional<core::Result<SearchIndex>> loaded,
                                 Placement placement) {
  // The saved index is read before the probe's answer is needed: a probe
  // started earlier (git::start_probe) then runs while the index loads.
  if (!rebuild && !loaded) loaded = SearchIndex::load(dir);
  const auto& info = git::probe_cached(root);
  const std::optional<std::string> revision = info ? std::optional(info->head) : std::nullopt;

  if (!rebuild && *loaded) {
    SearchIndex& ix = **loaded;
    // The root is saved as display text (a byte that is not UTF-8 becomes
    // U+FFFD), so it is compared in that form: the raw bytes of such a root
    // never equal what was saved, and every search would rebuild.
    if (ix.git_revision == revision && core::same_path_components(ix.root, core::display_path(root))) {
      // Answered without a write, so no writer would tidy up after one
      // that died here.
      store::clean_up_after_dead_writer(dir);
      if (!refresh_requested) return std::move(ix);
      auto too_much = refresh(ix, root);
      if (!too_much) return core::fail(std::move(too_much.error()));
      if (!*too_much) return std::move(ix);
    }
  }

  return build_and_save(root, dir, rebuild, placement, /*answer_unsaved=*/true);
}

}  // namespace

core::Result<SearchIndex> load_or_build(const std::string& root, const std::string& dir, bool rebuild,
                                        bool refresh_requested, Placement placement) {
  return decide(root, dir, rebuild, refresh_requested, std::nullopt, placement);
}

core::Result<OpenedIndex> open_index(const std::string& root, const OpenOptions& opts) {
  git::start_probe(root);
  std::optional<std::string> guess = opts.dir;
  if (!guess) {
    if (auto hint = git::peek(root)) guess = default_dir_for(root, hint);
  }
  std::optional<core::Result<SearchIndex>> early;
  if (guess && !opts.rebuild) early = SearchIndex::load(*guess);
  std::string dir = opts.dir ? *opts.dir : default_dir(root);
  if (early && *guess != dir) early.reset();
  const Placement placement = opts.dir ? Placement::Given : Placement::Default;
  auto index = decide(root, dir, opts.rebuild, opts.refresh, std::move(early), placement);
  if (!index) return core::fail(std::move(index.error()));
  return OpenedIndex{std::move(*index), std::move(dir)};
}

std::optional<SearchIndex> load_intact(const std::string& dir, const std::string& root) {
  auto ix = SearchIndex::load(dir);
  if (!ix || !ix->verified() || !core::same_path_components(ix->root, core::display_path(root)) || !ix->all_intact()) {
    return std::nullopt;
  }
  return std::move(*ix);
}

}  // namespace idx
