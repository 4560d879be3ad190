// The links between the three files of an index: what our writer adds so
// that a reader can tell that index.bin, postings.bin and metadata.json come
// from one write and are intact before it answers from them. The additions
// are drawn at the top of integrity.cpp.
//
// Two levels of checking, so that a search pays only for what it uses:
//   - at load (LinkCheck::verify): the sizes of the binary files, the stamp
//     shared by metadata.json and postings.bin, a hash of the whole of
//     index.bin and of the head of metadata.json, and the hashes of the
//     tables that guard the rest. Fractions of a millisecond.
//   - on use: a posting list's bytes (postings_intact) and a file record
//     (record_intact) are hashed the first time they are needed, in fixed
//     pieces whose hashes the load has already checked.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "store/metadata.h"

namespace store {

// Posting payload bytes per guarded piece.
inline constexpr std::uint64_t kPostingsPiece = 16384;
inline constexpr std::size_t kPostingsFooterSize = 24;

// What the writer adds: the bytes that follow the last posting list, and
// the "integrity" member appended to the metadata text. `postings` are the
// pieces of postings.bin (its header first); `metadata` the compact text as
// serialize_metadata wrote it, with `layout` filled.
struct Links {
  std::string postings_tail;
  std::string metadata;
};
Links link_files(std::string_view index_bin, std::span<const std::string_view> postings, std::string metadata,
                 const MetadataLayout& layout, std::uint64_t file_count);

// The checks of one loaded index. Holds views into the mapped files, which
// the owner keeps alive and in place for as long as this lives.
class LinkCheck {
 public:
  // The load-time checks of an index whose metadata carries our additions.
  // Errors: "metadata.json has been altered", "index.bin does not belong to
  // metadata.json", "postings.bin does not belong to metadata.json",
  // "metadata.json is damaged".
  static core::Result<LinkCheck> verify(const Metadata& md, std::span<const std::uint8_t> index_bin,
                                        std::span<const std::uint8_t> postings_bin);

  LinkCheck(LinkCheck&&) noexcept = default;
  LinkCheck& operator=(LinkCheck&&) noexcept = default;

  // Size of the posting payload, which ends the last list.
  std::uint64_t payload_size() const { return payload_size_; }
  // Whether the payload bytes [begin, end) are as written.
  bool postings_intact(std::uint64_t begin, std::uint64_t end) const;
  // Whether the record of file `id` is as written (ids past the saved
  // records, added in memory, are not ours to check).
  bool record_intact(std::size_t id) const;
  // Every piece and record at once: what a caller that reads everything
  // (deriving one index from another) needs.
  bool all_intact() const;

 private:
  LinkCheck() = default;
  bool piece_intact(std::size_t i) const;
  bool group_intact(std::size_t g) const;

  std::span<const std::uint8_t> payload_;
  std::span<const std::uint8_t> piece_hashes_;
  std::uint64_t payload_size_ = 0;
  std::string_view text_;
  MetadataLayout layout_;
  std::vector<std::uint64_t> group_hashes_;
  // 1 once a piece (group) has been found intact; written by whichever
  // thread checks first, hence the atomic accesses.
  mutable std::vector<std::uint8_t> piece_ok_;
  mutable std::vector<std::uint8_t> group_ok_;
};

}  // namespace store
