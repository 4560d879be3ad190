// What our writer adds to the three files so that they are linked, and the
// checks that read it. A reader that knows only the plain format (format.cpp,
// metadata.cpp) never sees the additions: metadata.json gains one member
// that such readers skip, and postings.bin gains bytes after the last
// posting list, which no lookup reaches. An index without them still loads,
// as unverified.
//
// postings.bin, after the payload (P = payload bytes, n = ceil(P / 16384)):
//
//   offset      size    field
//   8 + P       8 * n   piece hashes: hash64(piece i, seed i) of the
//                       payload's 16,384-byte pieces, the last one shorter
//   8 + P + 8n  4       magic "VGPL"
//               4       piece size, 16384
//               8       P
//               8       stamp
//
// metadata.json, after "files", one member in this exact form (hashes as
// sixteen lowercase hexadecimal digits, in quotes):
//
//   ,"integrity":{"stamp":S,"files":F,"group":128,"index_bin":[SIZE,H],
//                 "postings_bin":SIZE,"head":H,"groups":[H0,H1,...],
//                 "starts":[O0,O1,...]}
//
//   files         the number of records in "files"
//   index_bin     size and hash64 of the whole of index.bin
//   postings_bin  size of the whole of postings.bin
//   head          hash64 of the text up to and including the '[' of "files"
//   groups        hash64(text, seed g) of the records 128g .. 128g + 127 of
//                 "files", from the first byte of the first record to the
//                 first byte of the next group's record (the comma between
//                 included), the last group ending before the closing ']'
//   starts        the offset in the text of each group's first record, so
//                 that a reader finds a record without reading the others
//
// The stamp binds everything: hash_combine, starting from a fixed seed, of
// F, head, hash64 of the group hashes and of the group starts (each as
// little-endian words), the size and hash of index.bin, P and hash64 of the
// piece hashes. It is derived from content
// only, so two writes of the same index are byte for byte the same, and
// only files of different content are told apart; metadata.json and
// postings.bin both carry it, and index.bin is tied in by its hash.
//
// Costs: the load hashes index.bin (a few hundred kilobytes on a large
// tree), the head and the tables; the payload (tens of megabytes) and the
// file records (megabytes) are hashed piece by piece when first used, each
// piece once per process.
#include "store/integrity.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/hash.h"

namespace store {

namespace {

constexpr char kFooterMagic[4] = {'V', 'G', 'P', 'L'};
constexpr std::uint64_t kStampSeed = 0x5647'4c49'4e4b'5331ull;

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
}
void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>(v >> (8 * i));
}
std::uint64_t load_u64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
std::uint32_t load_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t hash_of_words(std::span<const std::uint64_t> words) {
  std::string bytes;
  bytes.reserve(words.size() * 8);
  for (std::uint64_t w : words) put_u64(bytes, w);
  return core::hash64(bytes);
}

std::uint64_t stamp_of(const Linkage& l, std::uint64_t payload_size, std::uint64_t pieces_hash) {
  std::uint64_t h = kStampSeed;
  for (std::uint64_t v : {l.files, l.head_hash, hash_of_words(l.group_hashes), hash_of_words(l.group_starts),
                          l.index_size, l.index_hash, payload_size, pieces_hash}) {
    h = core::hash_combine(h, v);
  }
  return h;
}

// The text of group g, as `layout` places it.
std::string_view group_text(std::string_view text, const MetadataLayout& layout, std::size_t g) {
  const std::size_t begin = layout.group_starts[g];
  const std::size_t end = g + 1 < layout.group_starts.size() ? layout.group_starts[g + 1] : layout.files_end;
  return text.substr(begin, end - begin);
}

bool flag_set(std::vector<std::uint8_t>& flags, std::size_t i) {
  return std::atomic_ref<std::uint8_t>(flags[i]).load(std::memory_order_relaxed) != 0;
}
void set_flag(std::vector<std::uint8_t>& flags, std::size_t i) {
  std::atomic_ref<std::uint8_t>(flags[i]).store(1, std::memory_order_relaxed);
}

}  // namespace

Links link_files(std::string_view index_bin, std::span<const std::string_view> postings, std::string metadata,
                 const MetadataLayout& layout, std::uint64_t file_count) {
  // The pieces of the payload, hashed as the lists stream past; a piece
  // that spans lists is gathered into `carry` first.
  std::string tail;
  std::uint64_t payload_size = 0;
  std::uint64_t piece = 0;
  std::string carry;
  carry.reserve(kPostingsPiece);
  auto flush = [&] {
    put_u64(tail, core::hash64(carry, piece++));
    carry.clear();
  };
  for (std::size_t i = 1; i < postings.size(); ++i) {  // postings[0] is the header
    std::string_view bytes = postings[i];
    payload_size += bytes.size();
    while (!bytes.empty()) {
      const std::size_t take = std::min<std::size_t>(bytes.size(), kPostingsPiece - carry.size());
      carry.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (carry.size() == kPostingsPiece) flush();
    }
  }
  if (!carry.empty()) flush();
  const std::uint64_t pieces_hash = core::hash64(tail);

  Linkage l;
  l.files = file_count;
  l.group = kRecordsPerGroup;
  l.index_size = index_bin.size();
  l.index_hash = core::hash64(index_bin);
  l.head_hash = core::hash64(std::string_view(metadata).substr(0, layout.head_end));
  for (std::size_t g = 0; g < layout.group_starts.size(); ++g) {
    l.group_hashes.push_back(core::hash64(group_text(metadata, layout, g), g));
    l.group_starts.push_back(layout.group_starts[g]);
  }
  l.postings_size = postings.empty() ? 0 : postings[0].size() + payload_size + tail.size() + kPostingsFooterSize;
  l.stamp = stamp_of(l, payload_size, pieces_hash);

  tail.append(kFooterMagic, 4);
  put_u32(tail, static_cast<std::uint32_t>(kPostingsPiece));
  put_u64(tail, payload_size);
  put_u64(tail, l.stamp);
  // The member goes just before the document's closing brace.
  metadata.pop_back();
  metadata += serialize_linkage(l);
  metadata += '}';
  return {std::move(tail), std::move(metadata)};
}

core::Result<LinkCheck> LinkCheck::verify(const Metadata& md, std::span<const std::uint8_t> index_bin,
                                          std::span<const std::uint8_t> postings_bin) {
  if (md.altered || !md.linkage || md.text.empty()) return core::fail("metadata.json has been altered");
  const Linkage& l = *md.linkage;
  if (index_bin.size() != l.index_size || core::hash64(index_bin) != l.index_hash) {
    return core::fail("index.bin does not belong to metadata.json");
  }

  auto postings_mismatch = [] { return core::fail("postings.bin does not belong to metadata.json"); };
  constexpr std::uint64_t kHeader = 8;
  if (postings_bin.size() != l.postings_size || postings_bin.size() < kHeader + kPostingsFooterSize) {
    return postings_mismatch();
  }
  const std::uint8_t* footer = postings_bin.data() + postings_bin.size() - kPostingsFooterSize;
  const std::uint64_t payload_size = load_u64(footer + 8);
  if (std::memcmp(footer, kFooterMagic, 4) != 0 || load_u32(footer + 4) != kPostingsPiece ||
      load_u64(footer + 16) != l.stamp || payload_size > postings_bin.size()) {
    return postings_mismatch();
  }
  const std::uint64_t pieces = (payload_size + kPostingsPiece - 1) / kPostingsPiece;
  if (kHeader + payload_size + 8 * pieces + kPostingsFooterSize != postings_bin.size()) return postings_mismatch();

  LinkCheck c;
  c.payload_ = postings_bin.subspan(kHeader, payload_size);
  c.piece_hashes_ = postings_bin.subspan(kHeader + payload_size, 8 * pieces);
  c.payload_size_ = payload_size;
  const MetadataLayout& layout = md.layout;
  const bool shaped = l.files == layout.records && l.group == kRecordsPerGroup &&
                      l.group_hashes.size() == layout.group_starts.size() &&
                      std::equal(l.group_starts.begin(), l.group_starts.end(), layout.group_starts.begin(),
                                 layout.group_starts.end()) &&
                      layout.group_starts.size() == (layout.records + kRecordsPerGroup - 1) / kRecordsPerGroup &&
                      layout.head_end <= md.text.size() && layout.files_end <= md.text.size();
  if (!shaped || core::hash64(md.text.substr(0, layout.head_end)) != l.head_hash ||
      stamp_of(l, payload_size, core::hash64(c.piece_hashes_)) != l.stamp) {
    return core::fail("metadata.json is damaged");
  }
  c.text_ = md.text;
  c.layout_ = layout;
  c.group_hashes_ = l.group_hashes;
  c.piece_ok_.assign(pieces, 0);
  c.group_ok_.assign(c.group_hashes_.size(), 0);
  return c;
}

bool LinkCheck::piece_intact(std::size_t i) const {
  if (flag_set(piece_ok_, i)) return true;
  const std::uint64_t begin = i * kPostingsPiece;
  const std::uint64_t len = std::min<std::uint64_t>(kPostingsPiece, payload_size_ - begin);
  if (core::hash64(payload_.subspan(begin, len), i) != load_u64(piece_hashes_.data() + 8 * i)) return false;
  set_flag(piece_ok_, i);
  return true;
}

bool LinkCheck::group_intact(std::size_t g) const {
  if (flag_set(group_ok_, g)) return true;
  if (core::hash64(group_text(text_, layout_, g), g) != group_hashes_[g]) return false;
  set_flag(group_ok_, g);
  return true;
}

bool LinkCheck::postings_intact(std::uint64_t begin, std::uint64_t end) const {
  if (begin > end || end > payload_size_) return false;
  if (begin == end) return true;
  for (std::uint64_t i = begin / kPostingsPiece; i <= (end - 1) / kPostingsPiece; ++i) {
    if (!piece_intact(static_cast<std::size_t>(i))) return false;
  }
  return true;
}

bool LinkCheck::record_intact(std::size_t id) const {
  const std::size_t g = id / kRecordsPerGroup;
  return g >= group_hashes_.size() || group_intact(g);
}

bool LinkCheck::all_intact() const {
  for (std::size_t i = 0; i < piece_ok_.size(); ++i) {
    if (!piece_intact(i)) return false;
  }
  for (std::size_t g = 0; g < group_hashes_.size(); ++g) {
    if (!group_intact(g)) return false;
  }
  return true;
}

}  // namespace store
