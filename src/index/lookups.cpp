// The lookups through which candidate selection sees one index: the base
// postings minus hidden files, plus the overlay.
#include <algorithm>

#include "index/search_index.h"

namespace idx {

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

}  // namespace idx
