// Building the posting lists of a whole workspace in memory.
//
// Appending each (trigram, file) posting straight to its trigram's list
// touches a random list for every posting: with tens of millions of postings
// and lists spread over megabytes, the build waits on cache misses. Instead
// postings are buffered as (slot, id) pairs in file order, and each full
// buffer is sorted by slot (stable, so ids stay ascending) and then appended
// list by list, walking the lists in address order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "index/search_index.h"

namespace idx {

class PostingsBuilder {
 public:
  // `batch`: pairs buffered before a flush (the default suits a whole workspace).
  explicit PostingsBuilder(std::size_t batch = std::size_t{1} << 23);

  // The distinct trigram slots of file `id`.
  // REQUIRES: `id` is greater than every id added before (lists are
  // gap-encoded as they grow).
  void add(std::uint32_t id, std::span<const std::uint32_t> slots);

  // The lists, gap/LEB128-encoded, by slot.
  PostingStore::Owned finish() &&;

 private:
  void flush();

  std::size_t batch_;
  PostingStore::Owned lists_;
  std::vector<std::uint64_t> pending_;  // slot << 32 | id
  std::vector<std::uint64_t> scratch_;
  std::optional<std::uint32_t> last_id_;  // for the contract of add()
};

}  // namespace idx
