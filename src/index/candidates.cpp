// Candidate selection for one clause: the files that hold every trigram of
// it, rarest list first.
#include <algorithm>

#include "index/search_index.h"

namespace idx {

namespace {

// A result this many times shorter than a list is intersected with it in
// place rather than by decoding the list (measured on the kernel index:
// asking a list in place costs about as much per result id as decoding
// some ten to twenty of its ids).
constexpr std::uint64_t kSparseRatio = 16;

}  // namespace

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

}  // namespace idx
