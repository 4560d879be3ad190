// The build's content pass: every walked file read, folded and reduced to its
// trigram slots, and the slots turned into posting lists.
//
// With one worker the files are read one after another into a
// PostingsBuilder. With more, the files go in batches: the workers read and
// extract a batch's files (any file on any worker), then merge the batch by
// trigram slot range, each worker appending the batch's ids, in id order, to
// the lists of the ranges it took. Every list thus receives its ids in the
// same ascending order as the single thread gives it, and the encoded bytes
// are the same for every number of workers; no list is ever shared between
// workers, so none is locked.
#pragma once

#include <span>

#include "core/pool.h"
#include "index/search_index.h"
#include "walk/walk.h"

namespace idx {

// How much a batch holds at most. The default keeps a batch's extracted
// slots (at most four bytes per byte of text, far fewer in practice) small
// next to the lists.
struct ContentBatch {
  std::uint64_t bytes = std::uint64_t{48} << 20;
  std::size_t files = 8192;
};

// The base postings of `sources`, file i having id i. Prints the progress
// lines "indexing {n}/{total}" (every 500th readable file and the last one)
// in increasing order. A file that cannot be read contributes nothing.
PostingStore::Owned index_contents(std::span<const walk::SourceFile> sources, core::WorkerPool& pool,
                                   const ContentBatch& batch = {});

}  // namespace idx
