// The indexed files by id. A built index, or one read in full, holds a plain
// list. A loaded index whose metadata.json is our writer's, with its
// integrity member, holds the text instead and decodes a record the first
// time it is asked for: a selective search needs the records of a few
// hundred candidates, not of every file in the tree. Anything that wants all
// records (iteration, changes, appending, writing) gets the plain list,
// decoded once in full.
//
// Before a record is decoded, its group's hash is checked (store/integrity):
// a group that is not as written decodes to an empty record and marks the
// index damaged, exactly as the check the search makes before using a
// record does, so the verdict on a damaged file is the one a full read
// gives, a rebuild before anything is answered.
//
// Decoding on demand writes into the table, so only one thread may ask for
// records not yet decoded; `prepare` decodes a set of ids ahead, after
// which any thread may read them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/arena.h"
#include "store/integrity.h"
#include "store/metadata.h"

namespace idx {

using IndexedFile = store::IndexedFile;

class FileTable {
 public:
  FileTable() = default;
  explicit FileTable(std::vector<IndexedFile> files) : files_(std::move(files)) {}
  // The records of `text` where `layout` says they lie, checked by `check`
  // (which, like `text`, must outlive the table and stay in place) and
  // reported to `damaged`.
  static FileTable lazy(std::string_view text, store::MetadataLayout layout, const store::LinkCheck* check,
                        std::atomic<bool>* damaged);

  FileTable(FileTable&&) noexcept = default;
  FileTable& operator=(FileTable&&) noexcept = default;

  std::size_t size() const { return lazy_ ? lazy_->layout.records : files_.size(); }
  bool empty() const { return size() == 0; }
  bool is_lazy() const { return lazy_ != nullptr; }

  // REQUIRES: id < size().
  const IndexedFile& operator[](std::size_t id) const;
  // The records of `ids` (any order, ids past the table ignored) decoded now.
  void prepare(std::span<const std::uint32_t> ids) const;

  // These need the whole list.
  std::span<const IndexedFile> all() const;
  IndexedFile& operator[](std::size_t id) { return whole()[id]; }
  void reserve(std::size_t n) { whole().reserve(n); }
  void push_back(const IndexedFile& f) { whole().push_back(f); }
  std::vector<IndexedFile>::const_iterator begin() const { return whole().begin(); }
  std::vector<IndexedFile>::const_iterator end() const { return whole().end(); }

 private:
  struct Lazy {
    std::string_view text;
    store::MetadataLayout layout;
    const store::LinkCheck* check = nullptr;
    std::atomic<bool>* damaged = nullptr;
    // Where each record of a group starts, once the group was first used.
    std::vector<std::vector<std::uint32_t>> starts;
    std::unordered_map<std::uint32_t, IndexedFile> decoded;
  };

  std::vector<IndexedFile>& whole() const;
  const IndexedFile& decode(std::uint32_t id) const;
  // The group's records, or nothing when its hash or its form is not ours.
  const std::vector<std::uint32_t>* starts_of(std::size_t group) const;

  mutable std::vector<IndexedFile> files_;
  mutable std::unique_ptr<Lazy> lazy_;
  mutable core::StringArena arena_;  // paths that were escaped in the text
};

}  // namespace idx
