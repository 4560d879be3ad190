// Deriving an index from the one of an earlier commit instead of building it
// from nothing. Between two commits almost every file is unchanged, and the
// earlier index already holds its trigrams.
//
// A file is taken as unchanged when the earlier index recorded its `rel`
// with the same size and modification time, and that time is safely older
// than the earlier index (see safely_older). Such a file is neither screened
// nor read; every other file is read as a full build reads it.
//
// Both indexes number their files in `rel` order, so the unchanged files keep
// their relative order: mapping their old ids to the new ones keeps every
// old posting list ascending. Each new list is then the old list mapped (ids
// of files that changed or vanished dropped) merged with the list of the
// files read now, so the old postings are inverted once, list by list, and
// never into per-file sets. Lists are independent of each other: the work
// splits by trigram slot range, each range owning whole lists.
//
// The result equals a full build of the same tree byte for byte: the same
// files in the same order, each with the trigram set a full build would
// extract from it, which gives the same lists.
#include <algorithm>
#include <atomic>

#include "core/file.h"
#include "git/git.h"
#include "index/postings_builder.h"
#include "index/search_index.h"
#include "store/format.h"
#include "walk/content.h"

namespace idx {

namespace {

constexpr std::uint32_t kNoId = UINT32_MAX;

// git's "racily clean" rule (Documentation/technical/racy-git.txt). An index
// is written after every file it describes was examined, so a later change
// to one of those files normally gets a newer time than the index itself; a
// change made in the same tick of the clock as the index write, or earlier
// in the tick in which the file was examined, can keep both size and time.
// git therefore distrusts an entry whose recorded time is the same as or
// newer than the index file's, and so do we: a file is reused only when its
// recorded time is older than the earlier index's write. The margin extends
// "the same tick" to file systems that keep time in seconds or, as FAT does,
// in two seconds, for an index kept on a finer file system than the files;
// it costs nothing but re-reading files changed within two seconds before
// the earlier index was written. A time of 0 (unknown) is never trusted.
constexpr std::int64_t kRacyMarginMs = 2000;

bool safely_older(std::uint64_t mtime_ms, std::int64_t written_ms) {
  return mtime_ms != 0 && static_cast<std::int64_t>(mtime_ms) + kRacyMarginMs < written_ms;
}

void progress(std::size_t n, std::size_t total) {
  const std::string line = fmt::format("indexing {}/{}\n", n, total);
  (void)core::write_all(2, line);
}

// The earlier index's lists, read in place from its mapping.
class OldLists {
 public:
  OldLists(const PostingStore::Mapped& m, std::size_t file_count)
      : index_bin_(m.index_bin.bytes()), postings_bin_(m.postings_bin.bytes()), file_count_(file_count) {}

  std::uint64_t entries() const { return store::entry_count(index_bin_); }

  // Entry `i`'s trigram as a slot, or nothing when it is not three word
  // bytes (no writer of ours produces that).
  std::optional<std::uint32_t> slot(std::uint64_t i) const {
    const std::uint32_t t = read_u32(entry_at(i));
    const auto byte = [t](int shift) { return static_cast<unsigned char>((t >> shift) & 0xFF); };
    if ((t >> 24) != 0 || !trigram::is_word_byte(byte(16)) || !trigram::is_word_byte(byte(8)) ||
        !trigram::is_word_byte(byte(0))) {
      return std::nullopt;
    }
    return trigram::slot_of(t);
  }

  // Entry `i`'s count of ids.
  std::uint32_t count(std::uint64_t i) const { return read_u32(entry_at(i) + 4); }

  // Calls `f` with each id of entry `i`, ascending. False unless the list
  // decodes to exactly its count of strictly ascending ids below the file
  // count (then `f` may have seen a prefix).
  template <class F>
  bool for_each_id(std::uint64_t i, F&& f) const {
    const std::size_t at = entry_at(i);
    std::uint32_t left = count(i);
    std::uint64_t offset = 0;
    for (int b = 7; b >= 0; --b) offset = offset << 8 | index_bin_[at + 8 + b];
    const std::uint64_t payload = postings_bin_.size() - store::kPostingsHeaderSize;
    if (left == 0 || offset >= payload) return false;
    const std::uint8_t* p = postings_bin_.data() + store::kPostingsHeaderSize + offset;
    const std::uint8_t* const end = postings_bin_.data() + postings_bin_.size();
    std::uint64_t id = 0;
    bool first = true;
    for (; left > 0; --left) {
      if (p == end) return false;
      std::uint32_t gap = *p++;
      if (gap & 0x80) {
        gap &= 0x7F;
        for (int shift = 7;; shift += 7) {
          if (p == end || shift > 28) return false;
          const std::uint32_t b = *p++;
          gap |= (b & 0x7F) << shift;
          if (!(b & 0x80)) break;
        }
      }
      if (gap == 0 && !first) return false;
      first = false;
      id += gap;
      if (id >= file_count_) return false;
      f(static_cast<std::uint32_t>(id));
    }
    return true;
  }

  // The first entry whose slot is at least `slot` (entries ascend by trigram,
  // and slot order is trigram order).
  std::uint64_t lower_bound(std::uint32_t slot) const {
    const std::uint32_t t = trigram::trigram_of(slot);
    std::uint64_t lo = 0, hi = entries();
    while (lo < hi) {
      const std::uint64_t mid = lo + (hi - lo) / 2;
      if (read_u32(entry_at(mid)) < t) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

 private:
  static std::size_t entry_at(std::uint64_t i) { return store::kIndexHeaderSize + i * store::kEntrySize; }
  std::uint32_t read_u32(std::size_t at) const {
    return static_cast<std::uint32_t>(index_bin_[at]) | static_cast<std::uint32_t>(index_bin_[at + 1]) << 8 |
           static_cast<std::uint32_t>(index_bin_[at + 2]) << 16 | static_cast<std::uint32_t>(index_bin_[at + 3]) << 24;
  }

  std::span<const std::uint8_t> index_bin_;
  std::span<const std::uint8_t> postings_bin_;
  std::size_t file_count_;
};

// Whether the entries are trigrams of word bytes in strictly ascending
// order, as our writer leaves them: slot ranges rely on it.
bool entries_in_order(const OldLists& old) {
  std::optional<std::uint32_t> last;
  for (std::uint64_t i = 0; i < old.entries(); ++i) {
    const auto slot = old.slot(i);
    if (!slot || (last && *slot <= *last)) return false;
    last = slot;
  }
  return true;
}

// Checks every list of slots [begin, end) and marks the old ids that occur
// in one. False when a list is malformed.
bool survey_range(const OldLists& old, std::uint32_t begin, std::uint32_t end,
                  std::vector<std::atomic<std::uint8_t>>& has_postings) {
  for (std::uint64_t i = old.lower_bound(begin); i < old.entries() && *old.slot(i) < end; ++i) {
    const bool ok = old.for_each_id(i, [&](std::uint32_t id) { has_postings[id].store(1, std::memory_order_relaxed); });
    if (!ok) return false;
  }
  return true;
}

// The slot ranges the lists are split into: each is worked on as a whole,
// so no list is shared. Many more than workers, since lists differ widely
// in length.
constexpr std::uint32_t kSlotRanges = 64;

template <class F>
void each_slot_range(F&& f) {
  for (std::uint32_t r = 0; r < kSlotRanges; ++r) {
    f(r, static_cast<std::uint32_t>(std::uint64_t{trigram::kSlotCount} * r / kSlotRanges),
      static_cast<std::uint32_t>(std::uint64_t{trigram::kSlotCount} * (r + 1) / kSlotRanges));
  }
}

// Appends the gap/LEB128 encoding of `id` after `prev`, as store::append_ids
// writes it, at `w` (room made ahead).
inline char* put_gap(char* w, std::uint32_t id, std::uint32_t prev) {
  std::uint32_t gap = id - prev;
  while (gap >= 0x80) {
    *w++ = static_cast<char>(gap | 0x80);
    gap >>= 7;
  }
  *w++ = static_cast<char>(gap);
  return w;
}

// The new lists of slots [begin, end): each old list with its ids mapped
// through `old_to_new` (kNoId dropped), merged with the list of the files
// read now. Returns the number of non-empty lists. The old lists were
// checked by survey_range.
std::uint64_t merge_range(const OldLists& old, const std::vector<std::uint32_t>& old_to_new,
                          const PostingStore::Owned& fresh, std::uint32_t begin, std::uint32_t end,
                          PostingStore::Owned& out) {
  std::uint64_t made = 0;
  std::vector<std::uint32_t> read_now;
  std::vector<char> room;
  const std::uint32_t* const map = old_to_new.data();
  std::uint64_t entry = old.lower_bound(begin);
  for (std::uint32_t slot = begin; slot < end; ++slot) {
    const bool has_old = entry < old.entries() && old.slot(entry) == slot;
    const auto& f = fresh.lists[slot];
    if (!has_old && f.count == 0) continue;
    read_now.clear();
    if (f.count) {
      std::vector<std::uint8_t> framed(store::kPostingsHeaderSize + f.encoded.size());
      std::copy(f.encoded.begin(), f.encoded.end(), framed.begin() + store::kPostingsHeaderSize);
      store::decode_postings(framed, f.count, 0, read_now);
    }
    const std::size_t most = (has_old ? old.count(entry) : 0) + read_now.size();
    if (room.size() < most * 5) room.resize(most * 5);
    char* w = room.data();
    std::uint32_t prev = 0;
    std::uint32_t count = 0;
    if (has_old && read_now.empty()) {
      // The common case, kept tight: the state stays in registers.
      old.for_each_id(entry, [&](std::uint32_t id) {
        const std::uint32_t n = map[id];
        if (n == kNoId) return;
        w = put_gap(w, n, prev);
        prev = n;
        ++count;
      });
    } else {
      std::size_t b = 0;
      const auto put = [&](std::uint32_t n) {
        w = put_gap(w, n, prev);
        prev = n;
        ++count;
      };
      if (has_old) {
        old.for_each_id(entry, [&](std::uint32_t id) {
          const std::uint32_t n = map[id];
          if (n == kNoId) return;
          while (b < read_now.size() && read_now[b] < n) put(read_now[b++]);
          put(n);
        });
      }
      while (b < read_now.size()) put(read_now[b++]);
    }
    if (has_old) ++entry;
    if (count == 0) continue;
    auto& list = out.lists[slot];
    list.encoded.assign(room.data(), static_cast<std::size_t>(w - room.data()));
    list.count = count;
    list.last = prev;
    ++made;
  }
  return made;
}

}  // namespace

core::Result<std::optional<SearchIndex>> SearchIndex::derive(const std::string& root, const SearchIndex& previous,
                                                             std::int64_t written_ms) {
  const PostingStore::Mapped* mapping = previous.postings_.mapped();
  if (!mapping) return std::optional<SearchIndex>();
  // Every record is compared: the whole table, decoded once.
  const std::span<const IndexedFile> old_files = previous.files.all();
  for (std::size_t i = 1; i < old_files.size(); ++i) {
    if (!(old_files[i - 1].rel < old_files[i].rel)) return std::optional<SearchIndex>();
  }
  const OldLists old(*mapping, old_files.size());

  // A file recorded without postings may have been one whose read failed;
  // only a file with postings is known to have been read whole.
  if (!entries_in_order(old)) return std::optional<SearchIndex>();
  std::vector<std::atomic<std::uint8_t>> has_postings(old_files.size());
  std::vector<std::uint8_t> range_ok(kSlotRanges, 0);
  each_slot_range([&](std::uint32_t r, std::uint32_t begin, std::uint32_t end) {
    range_ok[r] = survey_range(old, begin, end, has_postings);
  });
  if (std::find(range_ok.begin(), range_ok.end(), 0) != range_ok.end()) return std::optional<SearchIndex>();

  const auto unchanged = [&](std::uint32_t o, std::uint64_t size, std::uint64_t mtime_ms) {
    return !changed_since_indexed(old_files[o], size, mtime_ms) && has_postings[o].load(std::memory_order_relaxed) &&
           safely_older(mtime_ms, written_ms);
  };
  // The walk asks in `rel` order, or in runs of it on each worker: the
  // record after the last one found is nearly always the next one asked
  // for, and the rest are found by binary search (the records ascend).
  const walk::Screened screened = [&](std::string_view rel, std::uint64_t mtime_ms, std::uint64_t size) {
    thread_local std::size_t next = 0;
    std::size_t o = next;
    if (o >= old_files.size() || old_files[o].rel != rel) {
      const auto it = std::lower_bound(old_files.begin(), old_files.end(), rel,
                                       [](const IndexedFile& f, std::string_view r) { return f.rel < r; });
      if (it == old_files.end() || it->rel != rel) return false;
      o = static_cast<std::size_t>(it - old_files.begin());
    }
    next = o + 1;
    return unchanged(static_cast<std::uint32_t>(o), size, mtime_ms);
  };
  auto sources = walk::collect_sources(root, root, &screened);
  if (!sources) return core::fail(std::move(sources.error()));

  // Both lists ascend by `rel`: one pass pairs them.
  SearchIndex ix;
  ix.files.reserve(sources->size());
  std::vector<std::uint32_t> old_to_new(old_files.size(), kNoId);
  std::vector<std::uint32_t> to_read;
  std::uint32_t o = 0;
  for (std::uint32_t i = 0; i < sources->size(); ++i) {
    const walk::SourceFile& src = (*sources)[i];
    // Two names that differ only in bytes that are not UTF-8 can share a
    // `rel`; telling their records apart is not worth it.
    if (i > 0 && (*sources)[i - 1].rel == src.rel) return std::optional<SearchIndex>();
    ix.append_file(src.rel, src.mtime_ms, src.size);
    while (o < old_files.size() && old_files[o].rel < src.rel) ++o;
    if (o < old_files.size() && old_files[o].rel == src.rel && unchanged(o, src.size, src.mtime_ms)) {
      old_to_new[o] = i;
    } else {
      to_read.push_back(i);
    }
  }

  PostingsBuilder fresh_builder;
  trigram::Extractor extractor;
  for (std::size_t k = 0; k < to_read.size(); ++k) {
    const walk::SourceFile& src = (*sources)[to_read[k]];
    auto text = walk::read_text(src.path);
    if (!text) continue;  // listed, but contributes no postings
    fresh_builder.add(to_read[k], extractor.fold_extract_slots(text->bytes));
    const std::size_t n = k + 1;
    if (n == to_read.size() || n % 500 == 0) progress(n, to_read.size());
  }
  const PostingStore::Owned fresh = std::move(fresh_builder).finish();

  PostingStore::Owned lists;
  lists.lists.resize(trigram::kSlotCount);
  std::vector<std::uint64_t> made(kSlotRanges, 0);
  each_slot_range([&](std::uint32_t r, std::uint32_t begin, std::uint32_t end) {
    made[r] = merge_range(old, old_to_new, fresh, begin, end, lists);
  });
  for (const std::uint64_t n : made) lists.trigrams += n;

  ix.root = core::display_path(root);
  // Probed after the files are read, as build does.
  if (auto info = git::probe(root)) ix.git_revision = info->head;
  ix.postings_ = PostingStore(std::move(lists));
  return std::optional<SearchIndex>(std::move(ix));
}

}  // namespace idx
