#include "trigram/trigram.h"

#include <algorithm>
#include <array>

namespace trigram {

namespace {

constexpr std::uint8_t kSpecial = 64;  // lead byte of a sequence the fold rewrites

constexpr std::uint8_t code_of_byte(unsigned char b) {
  if (b >= '0' && b <= '9') return static_cast<std::uint8_t>(1 + (b - '0'));
  if (b >= 'A' && b <= 'Z') return static_cast<std::uint8_t>(11 + (b - 'A'));
  if (b == '_') return 37;
  if (b >= 'a' && b <= 'z') return static_cast<std::uint8_t>(38 + (b - 'a'));
  return 0;
}

constexpr unsigned char byte_of_code(std::uint32_t c) {
  if (c <= 10) return static_cast<unsigned char>('0' + (c - 1));
  if (c <= 36) return static_cast<unsigned char>('A' + (c - 11));
  if (c == 37) return '_';
  return static_cast<unsigned char>('a' + (c - 38));
}

// Codes without folding.
constexpr std::array<std::uint8_t, 256> kRaw = [] {
  std::array<std::uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = code_of_byte(static_cast<unsigned char>(b));
  return t;
}();

// Codes with folding: A-Z share the codes of a-z; the lead bytes of U+0130
// (C4 B0), U+017F (C5 BF) and U+212A (E2 84 AA) are marked for the slow path.
constexpr std::array<std::uint8_t, 256> kFolded = [] {
  std::array<std::uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    unsigned char c = static_cast<unsigned char>(b);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    t[b] = code_of_byte(c);
  }
  t[0xC4] = t[0xC5] = t[0xE2] = kSpecial;
  return t;
}();

constexpr std::uint32_t kMask = kSlotCount - 1;

bool has_zero_code(std::uint32_t slot) {
  return (slot & 63) == 0 || ((slot >> 6) & 63) == 0 || ((slot >> 12) & 63) == 0;
}

// What the fold makes of a special lead byte at p: the code it stands for
// (0 when the sequence is not one the fold rewrites), how many bytes it takes,
// and whether a separator follows (U+0130 lowercases to "i" + U+0307).
struct Special {
  std::uint32_t code;
  std::size_t len;
  bool separator_after;
};

inline Special decode_special(const unsigned char* p, const unsigned char* end) {
  const std::size_t left = static_cast<std::size_t>(end - p);
  if (p[0] == 0xC4 && left >= 2 && p[1] == 0xB0) return {code_of_byte('i'), 2, true};
  if (p[0] == 0xC5 && left >= 2 && p[1] == 0xBF) return {code_of_byte('s'), 2, false};
  if (p[0] == 0xE2 && left >= 3 && p[1] == 0x84 && p[2] == 0xAA) return {code_of_byte('k'), 3, false};
  return {0, 1, false};
}

// The one extraction loop. `h` holds the last codes, 6 bits each; a window
// that contains a separator has a zero code and its slot is pre-marked as
// seen, so the loop needs no run counter and no branch per window.
template <bool kFold>
void scan(std::string_view text, std::uint64_t* seen, std::vector<std::uint32_t>& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  const auto& table = kFold ? kFolded : kRaw;
  std::uint32_t h = 0;
  auto visit = [&](std::uint32_t slot) {
    const std::uint64_t bit = std::uint64_t{1} << (slot & 63);
    std::uint64_t& word = seen[slot >> 6];
    if (!(word & bit)) [[unlikely]] {
      word |= bit;
      out.push_back(slot);
    }
  };
  while (p < end) {
    std::uint32_t c = table[*p];
    if constexpr (kFold) {
      if (c == kSpecial) [[unlikely]] {
        const Special s = decode_special(p, end);
        h = (h << 6) | s.code;
        visit(h & kMask);
        if (s.separator_after) h <<= 6;
        p += s.len;
        continue;
      }
    }
    h = (h << 6) | c;
    visit(h & kMask);
    ++p;
  }
}

std::vector<std::uint64_t> fresh_seen() {
  std::vector<std::uint64_t> seen(kSlotCount / 64, 0);
  for (std::uint32_t s = 0; s < kSlotCount; ++s) {
    if (has_zero_code(s)) seen[s >> 6] |= std::uint64_t{1} << (s & 63);
  }
  return seen;
}

const std::vector<std::uint64_t>& invalid_slots() {
  static const std::vector<std::uint64_t> seen = fresh_seen();
  return seen;
}

std::vector<Trigram> sorted_trigrams(std::vector<std::uint32_t>& slots) {
  std::sort(slots.begin(), slots.end());
  std::vector<Trigram> out;
  out.reserve(slots.size());
  for (std::uint32_t s : slots) out.push_back(trigram_of(s));
  return out;
}

template <bool kFold>
std::vector<Trigram> extract(std::string_view text) {
  std::vector<std::uint64_t> seen = invalid_slots();
  std::vector<std::uint32_t> slots;
  scan<kFold>(text, seen.data(), slots);
  return sorted_trigrams(slots);
}

}  // namespace

std::uint32_t slot_of(Trigram t) {
  return std::uint32_t{kRaw[(t >> 16) & 0xFF]} << 12 | std::uint32_t{kRaw[(t >> 8) & 0xFF]} << 6 |
         kRaw[t & 0xFF];
}

Trigram trigram_of(std::uint32_t slot) {
  return Trigram{byte_of_code((slot >> 12) & 63)} << 16 | Trigram{byte_of_code((slot >> 6) & 63)} << 8 |
         byte_of_code(slot & 63);
}

std::vector<Trigram> extract_from_bytes(std::string_view bytes) { return extract<false>(bytes); }

std::vector<Trigram> fold_extract(std::string_view text) { return extract<true>(text); }

std::string fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char b = *p;
    if (b >= 'A' && b <= 'Z') {
      out += static_cast<char>(b - 'A' + 'a');
      ++p;
    } else if (kFolded[b] == kSpecial) {
      const Special s = decode_special(p, end);
      if (s.code) {
        out += static_cast<char>(byte_of_code(s.code));
        if (s.separator_after) out += "\xCC\x87";
      } else {
        out += static_cast<char>(b);
      }
      p += s.len;
    } else {
      out += static_cast<char>(b);
      ++p;
    }
  }
  return out;
}

Extractor::Extractor() : seen_(invalid_slots()) {}

std::span<const std::uint32_t> Extractor::fold_extract_slots(std::string_view text) {
  for (std::uint32_t s : slots_) seen_[s >> 6] &= ~(std::uint64_t{1} << (s & 63));
  slots_.clear();
  scan<true>(text, seen_.data(), slots_);
  return slots_;
}

}  // namespace trigram
