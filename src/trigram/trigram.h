// Trigrams: three consecutive word bytes (ASCII letters, digits, '_') packed
// as b0 << 16 | b1 << 8 | b2, so numeric order is byte order.
//
// The index works in a dense trigram space instead of on raw values: every
// word byte gets a 6-bit code (1..63, in byte order, 0 for separators) and a
// trigram is the 18-bit slot c0 << 12 | c1 << 6 | c2. Slot order equals
// trigram order, slots fit a 32 KiB bitset, and no hash map is needed
// anywhere on the build path. (Codes are 6 bits wide, so the space has 2^18
// slots of which 63^3 are real trigrams; the power of two makes a slot a
// shift and an or.)
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trigram {

using Trigram = std::uint32_t;

inline constexpr std::uint32_t kSlotCount = 1u << 18;

// True for the 63 word bytes 0-9, A-Z, '_', a-z.
constexpr bool is_word_byte(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || b == '_' || (b >= 'a' && b <= 'z');
}

// The distinct trigrams of `bytes`, ascending. No case folding.
std::vector<Trigram> extract_from_bytes(std::string_view bytes);

// `text` under the lowercase mapping as far as trigrams can see it: A-Z become
// a-z, U+212A KELVIN SIGN becomes "k", U+0130 becomes "i" followed by U+0307,
// and U+017F LONG S becomes "s" (lowercasing keeps it, but case-insensitive
// matching treats it as "s", so a file spelling it must still be a candidate).
// Every other byte is kept: all of them are separators or already lowercase.
std::string fold(std::string_view text);

// extract_from_bytes(fold(text)).
std::vector<Trigram> fold_extract(std::string_view text);

// Slot of a trigram made of three word bytes, and back.
std::uint32_t slot_of(Trigram t);
Trigram trigram_of(std::uint32_t slot);

// Fused fold + extract over file contents, reusing its dedupe table across
// calls. One linear pass, no folded copy, no sort.
class Extractor {
 public:
  Extractor();

  // The distinct slots of fold(text), in first-occurrence order. The span is
  // valid until the next call.
  std::span<const std::uint32_t> fold_extract_slots(std::string_view text);

 private:
  std::vector<std::uint8_t> seen_;  // one flag per slot; slots holding a 0 code stay set
  std::unique_ptr<std::uint32_t[]> slots_;
  std::size_t capacity_ = 0;
  std::size_t count_ = 0;
};

}  // namespace trigram
