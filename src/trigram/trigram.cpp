#include "trigram/trigram.h"

#include <algorithm>
#include <array>
#include <memory>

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

// Calls `visit(slot)` for every window of the (folded) text, in order. `h`
// holds the last codes, 6 bits each, so a window that spans a separator has
// a zero code: the loop needs no run counter, and callers tell real trigrams
// by has_zero_code.
template <bool kFold, class Visit>
inline void for_each_window(std::string_view text, Visit&& visit) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  const auto& table = kFold ? kFolded : kRaw;
  std::uint32_t h = 0;
  while (p < end) {
    std::uint32_t c = table[*p];
    std::size_t advance = 1;
    if constexpr (kFold) {
      if (c == kSpecial) [[unlikely]] {
        const Special s = decode_special(p, end);
        c = s.code;
        advance = s.len;
        if (s.separator_after) {
          visit(((h << 6) | c) & kMask);
          c = 0;
          h <<= 6;
        }
      }
    }
    h = (h << 6) | c;
    visit(h & kMask);
    p += advance;
  }
}

// The extraction loop of the build. Windows with a zero code are marked as
// seen once and for all. Whether a window is new is not a branch: in source
// text about a quarter of the windows are new, which no predictor guesses;
// every window's slot is stored at the end of `dst` and the length advances
// by the "was new" flag. A byte per slot (256 KiB, in L2) instead of a bit
// saves the shift and the read-modify-write of a shared word; measured, that
// is the faster of the two.
//
// `dst` must have room for text.size() + 1 slots; returns how many it holds.
std::size_t scan(std::string_view text, std::uint8_t* seen, std::uint32_t* dst) {
  std::size_t n = 0;
  for_each_window<true>(text, [&](std::uint32_t slot) {
    dst[n] = slot;
    n += seen[slot] ^ 1u;
    seen[slot] = 1;
  });
  return n;
}

const std::vector<std::uint8_t>& invalid_slots() {
  static const std::vector<std::uint8_t> seen = [] {
    std::vector<std::uint8_t> v(kSlotCount, 0);
    for (std::uint32_t s = 0; s < kSlotCount; ++s) v[s] = has_zero_code(s) ? 1 : 0;
    return v;
  }();
  return seen;
}

// For one-off texts (pattern literals, a changed file): sorting the windows
// costs less than setting up the 256 KiB table of the build's loop.
template <bool kFold>
std::vector<Trigram> extract(std::string_view text) {
  std::vector<std::uint32_t> slots;
  slots.reserve(text.size());
  for_each_window<kFold>(text, [&](std::uint32_t slot) {
    if (!has_zero_code(slot)) slots.push_back(slot);
  });
  std::sort(slots.begin(), slots.end());
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
  std::vector<Trigram> out;
  out.reserve(slots.size());
  for (std::uint32_t s : slots) out.push_back(trigram_of(s));
  return out;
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
  for (std::size_t i = 0; i < count_; ++i) seen_[slots_[i]] = 0;
  if (capacity_ < text.size() + 1) {
    capacity_ = std::max(text.size() + 1, capacity_ * 2);
    slots_ = std::make_unique_for_overwrite<std::uint32_t[]>(capacity_);
  }
  count_ = scan(text, seen_.data(), slots_.get());
  return {slots_.get(), count_};
}

}  // namespace trigram
