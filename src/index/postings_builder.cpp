#include "index/postings_builder.h"

#include <array>
#include <cassert>

#include "store/format.h"
#include "trigram/trigram.h"

namespace idx {

namespace {

constexpr int kDigitBits = 9;  // two passes over the 18-bit slot
constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;

// Stable LSD radix pass on the slot digit at `shift` (above the 32 id bits).
void radix_pass(const std::vector<std::uint64_t>& in, std::vector<std::uint64_t>& out, int shift) {
  std::array<std::size_t, kBuckets> count{};
  for (const std::uint64_t v : in) ++count[(v >> (32 + shift)) & (kBuckets - 1)];
  std::size_t sum = 0;
  for (auto& c : count) {
    const std::size_t n = c;
    c = sum;
    sum += n;
  }
  out.resize(in.size());
  for (const std::uint64_t v : in) out[count[(v >> (32 + shift)) & (kBuckets - 1)]++] = v;
}

}  // namespace

// The default batch, 8 Mi pairs (64 MiB, plus as much scratch), is large
// enough that each flush appends many ids to every list it touches.
PostingsBuilder::PostingsBuilder(std::size_t batch) : batch_(batch) {
  lists_.lists.resize(trigram::kSlotCount);
  pending_.reserve(batch_);
}

void PostingsBuilder::add(std::uint32_t id, std::span<const std::uint32_t> slots) {
  assert(!last_id_ || id > *last_id_);
  last_id_ = id;
  if (pending_.size() + slots.size() > batch_) flush();
  for (const std::uint32_t s : slots) pending_.push_back(std::uint64_t{s} << 32 | id);
}

void PostingsBuilder::flush() {
  if (pending_.empty()) return;
  radix_pass(pending_, scratch_, 0);
  radix_pass(scratch_, pending_, kDigitBits);
  for (const std::uint64_t v : pending_) {
    const auto slot = static_cast<std::uint32_t>(v >> 32);
    const auto id = static_cast<std::uint32_t>(v);
    auto& list = lists_.lists[slot];
    if (list.count == 0) ++lists_.trigrams;
    store::append_varint(list.encoded, id - list.last);
    list.last = id;
    ++list.count;
  }
  pending_.clear();
}

PostingStore::Owned PostingsBuilder::finish() && {
  flush();
  pending_ = {};
  scratch_ = {};
  return std::move(lists_);
}

}  // namespace idx
