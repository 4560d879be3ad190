// The overlay's operations: files changed since the base was made, taken
// into memory only (which files, and when, is overlay_policy.cpp's).
#include <algorithm>

#include "core/file.h"
#include "core/path.h"
#include "index/search_index.h"
#include "walk/content.h"

namespace idx {

// The read comes first, so a file that cannot be read leaves the overlay untouched.
core::Status SearchIndex::index_overlay(std::uint32_t id, const std::string& workspace, std::string_view rel) {
  auto text = walk::read_text(core::join_path(workspace, rel));
  if (!text) return core::fail(std::move(text.error()).context(fmt::format("reindex dirty file {}", rel)));
  for (const Trigram t : trigram::fold_extract(text->bytes)) {
    auto& ids = overlay_[t];
    // Ids can arrive out of order, since a changed file keeps its old one: 5 goes into {3, 9}
    // between the two, and a repeated 9 is dropped.
    const auto at = std::lower_bound(ids.begin(), ids.end(), id);
    if (at == ids.end() || *at != id) ids.insert(at, id);
  }
  return {};
}

std::uint32_t SearchIndex::take_source(const walk::SourceFile& source) {
  if (const auto id = id_of(source.rel)) {
    hide(*id);
    files[*id].mtime_ms = source.mtime_ms;
    files[*id].size = source.size;
    return *id;
  }
  return append_file(source.rel, source.mtime_ms, source.size);
}

core::Status SearchIndex::overlay_source(const std::string& workspace, const walk::SourceFile& source) {
  return index_overlay(take_source(source), workspace, source.rel);
}

void SearchIndex::reindex_source(const std::string& workspace, const walk::SourceFile& source) {
  const std::uint32_t id = take_source(source);
  // A known file was already hidden by take_source; this matters for a record just appended, which
  // starts out visible.
  if (!index_overlay(id, workspace, source.rel)) hide(id);
}

std::optional<std::uint32_t> SearchIndex::id_of(std::string_view rel) const {
  // Filled without a lock despite the const, so the first call must finish before threads share
  // the index; append_file then keeps the map current.
  if (!by_rel_built_) {
    const auto all = files.all();
    by_rel_.reserve(all.size());
    for (std::uint32_t i = 0; i < all.size(); ++i) by_rel_.emplace(all[i].rel, i);
    by_rel_built_ = true;
  }
  const auto it = by_rel_.find(rel);
  if (it == by_rel_.end()) return std::nullopt;
  return it->second;
}

void SearchIndex::hide(std::uint32_t id) {
  // After a load the table is empty: hiding id 7 of 100 files sizes it to 100 at once.
  if (id >= hidden_.size()) hidden_.resize(files.size() > id ? files.size() : id + 1, 0);
  // Hiding twice must not count twice.
  if (!hidden_[id]) {
    hidden_[id] = 1;
    ++hidden_count_;
  }
}

void SearchIndex::hide_scope(std::string_view scope) {
  for (std::uint32_t i = 0; i < files.size(); ++i) {
    if (core::is_at_or_under(files[i].rel, scope)) hide(i);
  }
}

}  // namespace idx
