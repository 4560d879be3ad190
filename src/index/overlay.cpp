// The overlay: files changed since the base was made, kept in memory only.
// Lookups see the base minus hidden files plus the overlay.
#include <algorithm>

#include "core/file.h"
#include "index/search_index.h"
#include "walk/content.h"

namespace idx {

namespace {

// A result this many times shorter than a list is intersected with it in
// place rather than by decoding the list (measured on the kernel index:
// asking a list in place costs about as much per result id as decoding
// some ten to twenty of its ids).
constexpr std::uint64_t kSparseRatio = 16;

}  // namespace

core::Status SearchIndex::index_overlay(std::uint32_t id, const std::string& workspace, std::string_view rel) {
  auto text = walk::read_text(core::join_path(workspace, rel));
  if (!text) return core::fail(std::move(text.error()).context(fmt::format("reindex dirty file {}", rel)));
  for (const Trigram t : trigram::fold_extract(text->bytes)) {
    auto& ids = overlay_[t];
    const auto at = std::lower_bound(ids.begin(), ids.end(), id);
    if (at == ids.end() || *at != id) ids.insert(at, id);
  }
  return {};
}

void SearchIndex::reindex_source(const std::string& workspace, const walk::SourceFile& source) {
  std::uint32_t id = static_cast<std::uint32_t>(files.size());
  for (std::uint32_t i = 0; i < files.size(); ++i) {
    if (files[i].rel == source.rel) {
      id = i;
      break;
    }
  }
  if (id < files.size()) {
    hide(id);
    files[id].mtime_ms = source.mtime_ms;
    files[id].size = source.size;
  } else {
    id = append_file(source.rel, source.mtime_ms, source.size);
  }
  if (!index_overlay(id, workspace, source.rel)) hide(id);
}

void SearchIndex::hide(std::uint32_t id) {
  if (id >= hidden_.size()) hidden_.resize(files.size() > id ? files.size() : id + 1, 0);
  if (!hidden_[id]) {
    hidden_[id] = 1;
    ++hidden_count_;
  }
}

void SearchIndex::hide_scope(std::string_view scope) {
  for (std::uint32_t i = 0; i < files.size(); ++i) {
    const std::string_view rel = files[i].rel;
    if (rel == scope || (rel.size() > scope.size() && rel.starts_with(scope) && rel[scope.size()] == '/')) {
      hide(i);
    }
  }
}

bool SearchIndex::has_trigram(Trigram t) const {
  return overlay_.contains(t) || postings_.count_of(t).has_value();
}

std::vector<std::uint32_t> SearchIndex::postings_for(Trigram t) const {
  std::vector<std::uint32_t> ids;
  postings_.ids_of(t, ids);
  if (hidden_count_) {
    std::erase_if(ids, [&](std::uint32_t id) { return is_hidden(id); });
  }
  if (const auto it = overlay_.find(t); it != overlay_.end()) {
    std::vector<std::uint32_t> merged;
    merged.reserve(ids.size() + it->second.size());
    std::set_union(ids.begin(), ids.end(), it->second.begin(), it->second.end(), std::back_inserter(merged));
    ids = std::move(merged);
  }
  return ids;
}

std::vector<std::uint32_t> SearchIndex::file_ids_for(std::span<const Trigram> clause) const {
  const std::uint64_t limit = std::max<std::uint64_t>(files.size() / 2, 1);
  struct Estimate {
    Trigram t;
    std::uint64_t n;
  };
  std::vector<Estimate> known;
  for (const Trigram t : clause) {
    const auto base = postings_.count_of(t);
    const auto it = overlay_.find(t);
    if (!base && it == overlay_.end()) continue;  // unknown: does not restrict
    std::uint64_t n = base.value_or(0);
    if (it != overlay_.end()) n += it->second.size();
    known.push_back({t, std::min<std::uint64_t>(n, UINT32_MAX)});
  }
  if (known.empty()) return {};
  std::stable_sort(known.begin(), known.end(), [](const Estimate& a, const Estimate& b) { return a.n < b.n; });
  std::size_t selected = 0;
  while (selected < known.size() && known[selected].n <= limit) ++selected;
  if (selected == 0) selected = known.size();

  // The rarest list is decoded; each further one only has to say which ids
  // of the result so far it holds. While the result is dense in it, decoding
  // it whole and merging is cheapest; once the result is sparse (the usual
  // case after a few rare lists), the list is asked in place, skimming over
  // the ids between, so the cost follows the result rather than the list.
  std::vector<std::uint32_t> result = postings_for(known[0].t);
  std::vector<std::uint32_t> scratch;
  for (std::size_t i = 1; i < selected && !result.empty(); ++i) {
    const Trigram t = known[i].t;
    std::size_t kept = 0;
    if (result.size() * kSparseRatio >= known[i].n) {
      const std::vector<std::uint32_t> list = postings_for(t);
      scratch.clear();
      std::set_intersection(result.begin(), result.end(), list.begin(), list.end(), std::back_inserter(scratch));
      result.swap(scratch);
      kept = result.size();
    } else {
      store::PostingCursor base = postings_.cursor_of(t);
      const auto it = overlay_.find(t);
      const std::vector<std::uint32_t>* added = it == overlay_.end() ? nullptr : &it->second;
      std::size_t next_added = 0;
      for (const std::uint32_t id : result) {
        // Visible here: in the base and not hidden, or in the overlay.
        bool in = base.seek(id) && base.id() == id && !is_hidden(id);
        if (!in && added) {
          while (next_added < added->size() && (*added)[next_added] < id) ++next_added;
          in = next_added < added->size() && (*added)[next_added] == id;
        }
        if (in) result[kept++] = id;
      }
    }
    result.resize(kept);
  }
  return result;
}

std::optional<std::string> normalize_rel(std::string_view text) {
  std::string s(text);
  std::replace(s.begin(), s.end(), '\\', '/');
  std::string_view v = s;
  while (v.starts_with("./")) v.remove_prefix(2);
  if (v.empty() || v.front() == '/') return std::nullopt;
  std::size_t start = 0;
  while (start <= v.size()) {
    std::size_t end = v.find('/', start);
    if (end == std::string_view::npos) end = v.size();
    const std::string_view part = v.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    start = end + 1;
  }
  return std::string(v);
}

}  // namespace idx
