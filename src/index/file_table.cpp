/*
 * Serves file records from a plain vector or, while lazy_ is set, by decoding metadata text on
 * demand. A lookup passes through decode to starts_of, which locates a group's records once, and
 * the decoded record is then cached. Asking for the whole list decodes everything and drops lazy_,
 * so the table stays plain from then on. The const methods fill these caches without a lock.
 */
#include "index/file_table.h"

#include <algorithm>

namespace idx {

namespace {

// What a record of a damaged group reads as; the index is marked damaged.
const IndexedFile kUnreadable{};

}  // namespace

FileTable FileTable::lazy(std::string_view text, store::MetadataLayout layout, const store::LinkCheck* check,
                          std::atomic<bool>* damaged) {
  FileTable t;
  t.lazy_ = std::make_unique<Lazy>();
  t.lazy_->text = text;
  // An empty inner list means the group has not been located yet. The group count is read here,
  // before layout is moved from.
  t.lazy_->starts.resize(layout.group_starts.size());
  t.lazy_->layout = std::move(layout);
  t.lazy_->check = check;
  t.lazy_->damaged = damaged;
  return t;
}

const std::vector<std::uint32_t>* FileTable::starts_of(std::size_t group) const {
  Lazy& z = *lazy_;
  std::vector<std::uint32_t>& starts = z.starts[group];
  if (!starts.empty()) return &starts;
  const std::size_t first = group * store::kRecordsPerGroup;
  if (z.check && !z.check->record_intact(first)) return nullptr;
  const std::size_t begin = z.layout.group_starts[group];
  const std::size_t end =
      group + 1 < z.layout.group_starts.size() ? z.layout.group_starts[group + 1] : z.layout.files_end;
  std::vector<std::size_t> found;
  store::find_records(z.text, begin, end, 1, found);
  // The last group may be short: with groups of 64 and 130 records, group 2 must hold min(64, 130
  // - 128) = 2. A mismatch leaves starts empty, so a later call tries again.
  const std::size_t want = std::min(store::kRecordsPerGroup, z.layout.records - first);
  if (found.size() != want) return nullptr;
  starts.assign(found.begin(), found.end());
  return &starts;
}

const IndexedFile& FileTable::decode(std::uint32_t id) const {
  Lazy& z = *lazy_;
  if (const auto it = z.decoded.find(id); it != z.decoded.end()) return it->second;
  const std::vector<std::uint32_t>* starts = starts_of(id / store::kRecordsPerGroup);
  std::optional<IndexedFile> record;
  if (starts) record = store::decode_record(z.text, (*starts)[id % store::kRecordsPerGroup], arena_);
  if (!record) {
    if (z.damaged) z.damaged->store(true, std::memory_order_relaxed);
    return kUnreadable;
  }
  // Map nodes do not move on insertion, so returned references survive later decodes, but not the
  // reset of lazy_ in whole().
  return z.decoded.emplace(id, *record).first->second;
}

const IndexedFile& FileTable::operator[](std::size_t id) const {
  if (!lazy_) return files_[id];
  return decode(static_cast<std::uint32_t>(id));
}

void FileTable::prepare(std::span<const std::uint32_t> ids) const {
  if (!lazy_) return;
  for (const std::uint32_t id : ids) {
    if (id < lazy_->layout.records) decode(id);
  }
}

std::vector<IndexedFile>& FileTable::whole() const {
  if (!lazy_) return files_;
  const Lazy& z = *lazy_;
  std::vector<IndexedFile> all;
  all.reserve(z.layout.records);
  for (std::size_t g = 0; g < z.layout.group_starts.size(); ++g) {
    const std::size_t first = g * store::kRecordsPerGroup;
    const std::size_t count = std::min(store::kRecordsPerGroup, z.layout.records - first);
    const std::vector<std::uint32_t>* starts = starts_of(g);
    for (std::size_t k = 0; k < count; ++k) {
      std::optional<IndexedFile> record;
      if (starts) record = store::decode_record(z.text, (*starts)[k], arena_);
      if (!record && z.damaged) z.damaged->store(true, std::memory_order_relaxed);
      // A failed record still takes its place, because a record's position is its id.
      all.push_back(record ? *record : kUnreadable);
    }
  }
  files_ = std::move(all);
  // This ends the life of z and of every reference decode took from the map.
  lazy_.reset();
  return files_;
}

std::span<const IndexedFile> FileTable::all() const { return whole(); }

}  // namespace idx
