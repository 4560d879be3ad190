// index.bin and postings.bin: encoding, validation, lookup in place and
// decoding. The byte layout is drawn at the top of format.cpp.
//
// Every reader here works on the raw bytes of a file (usually a read-only
// mapping) and never reads past them, whatever the bytes say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace store {

inline constexpr std::uint32_t kFormatVersion = 4;
inline constexpr std::size_t kIndexHeaderSize = 16;
inline constexpr std::size_t kEntrySize = 16;
inline constexpr std::size_t kPostingsHeaderSize = 8;

// One index.bin entry: how many ids the trigram's list holds and where the
// list starts, counted from the first byte after the postings.bin header.
struct Entry {
  std::uint32_t count;
  std::uint64_t offset;
  bool operator==(const Entry&) const = default;
};

// One trigram's posting list, already gap/LEB128-encoded (append_ids).
// `encoded` must stay valid until the list is written.
struct PostingList {
  std::uint32_t trigram;
  std::uint32_t count;
  std::string_view encoded;
};

// Unsigned LEB128: seven bits per byte, low group first, 0x80 on all but the last.
void append_varint(std::string& buf, std::uint32_t value);

// Appends the gaps of ascending ids, the first gap counted from 0. An id
// smaller than its predecessor is written as a gap of 0.
void append_ids(std::string& buf, std::span<const std::uint32_t> ids);

// The whole of index.bin for `lists` (ascending by trigram).
std::string encode_index(std::span<const PostingList> lists);

// The first kPostingsHeaderSize bytes of postings.bin; the lists follow in order.
std::string_view postings_header();

// The whole of postings.bin in one buffer. The writer streams the pieces
// instead; this is for small indexes and tests.
std::string encode_postings(std::span<const PostingList> lists);

// The entry count stored in the header; 0 below 16 bytes.
std::uint64_t entry_count(std::span<const std::uint8_t> index_bin);

// Binary search in place; allocates nothing. Looks only at entries that lie
// wholly inside `index_bin`, so an unvalidated file cannot make it read past.
std::optional<Entry> find_entry(std::span<const std::uint8_t> index_bin, std::uint32_t trigram);

// Appends the decoded ids to `out`: `count` of them for a well-formed file,
// fewer when the data ends or a gap is malformed. Never reads past
// `postings_bin`, never fails.
void decode_postings(std::span<const std::uint8_t> postings_bin, std::uint32_t count,
                     std::uint64_t offset, std::vector<std::uint32_t>& out);

// One posting list read in place, an id at a time: the same ids, in the same
// order, as decode_postings gives (it stops where that stops on damaged
// data). Intersecting a short list with a long one asks the long one only
// whether it holds each id of the short one: seek skips runs of one-byte
// gaps eight at a time without producing their ids, so a long list costs
// about one step per eight bytes instead of a stored id per byte.
class PostingCursor {
 public:
  PostingCursor() = default;  // an empty list
  // The list of `count` ids at `offset` of postings.bin's payload.
  static PostingCursor in_file(std::span<const std::uint8_t> postings_bin, std::uint32_t count,
                               std::uint64_t offset);
  // A list's own bytes, starting at its first gap.
  PostingCursor(std::span<const std::uint8_t> list, std::uint32_t count)
      : p_(list.data()), end_(list.data() + list.size()), left_(count) {}

  // Moves to the first id not below `target`, never backwards; false when
  // the list holds no such id (then it stays exhausted).
  bool seek(std::uint32_t target);
  // The id seek stopped at; only after it returned true.
  std::uint32_t id() const { return id_; }

 private:
  const std::uint8_t* p_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::uint64_t left_ = 0;  // gaps not yet decoded
  std::uint32_t id_ = 0;    // the last id decoded (0 before the first)
  bool at_id_ = false;      // id_ is the cursor's current id
};

// Where one trigram's list lies: `count` ids in the payload bytes
// [offset, end), `end` being the next entry's offset, or the payload's size
// for the last entry.
struct ListSpan {
  std::uint32_t count;
  std::uint64_t offset;
  std::uint64_t end;
  bool operator==(const ListSpan&) const = default;
};

// find_entry, and where the list ends. `payload_size` ends the last list.
std::optional<ListSpan> find_list(std::span<const std::uint8_t> index_bin, std::uint32_t trigram,
                                  std::uint64_t payload_size);

// Entry `i` of the table (in table order) as a ListSpan, or nothing past the end.
std::optional<ListSpan> list_at(std::span<const std::uint8_t> index_bin, std::uint64_t i, std::uint64_t payload_size);

// The strict decode of a list that must be intact: appends its ids and
// returns true when it holds exactly `count` gaps filling [offset, end), no
// gap is malformed or 0 (after the first), and every id lies below
// `id_limit`; otherwise appends nothing and returns false (the index is
// damaged or its files do not belong together).
bool decode_list(std::span<const std::uint8_t> postings_bin, const ListSpan& list, std::uint32_t id_limit,
                 std::vector<std::uint32_t>& out);

// Header and size checks only: "index.bin is not a VGI3 file",
// "unsupported index.bin version {}", "index.bin size does not match entry count".
core::Status validate_index(std::span<const std::uint8_t> index_bin);

// "postings.bin is not a VGP3 file", "unsupported postings.bin version {}".
core::Status validate_postings(std::span<const std::uint8_t> postings_bin);

}  // namespace store
