// Every version of each byte kernel (scalar, and the vector ones this build
// and processor have) against a plain loop, on the inputs where vector code
// goes wrong: every length up to a few hundred bytes at every alignment
// (block edges and tails), hits in the first and the last byte, bytes with
// the high bit set, runs long enough to fill per-lane counters, and damaged
// UTF-8 at every position of a block.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/platform.h"
#include "core/utf8.h"

namespace {

const std::vector<core::Isa>& isas() {
  static const std::vector<core::Isa> v = core::available_isas();
  return v;
}

// Copies `bytes` to `align` bytes past a 64-byte boundary inside `storage`,
// with bytes that would be hits on either side, so a read past either end
// that counts what it reads shows.
std::string_view place(std::vector<char>& storage, std::string_view bytes, std::size_t align, char fence) {
  storage.assign(bytes.size() + 192, fence);
  const auto base = reinterpret_cast<std::uintptr_t>(storage.data());
  char* at = storage.data() + ((64 - base % 64) % 64) + 64 + align;
  std::memcpy(at, bytes.data(), bytes.size());
  return {at, bytes.size()};
}

std::string random_text(std::mt19937& rng, std::size_t len, std::string_view alphabet) {
  std::string s(len, ' ');
  for (auto& c : s) c = alphabet[rng() % alphabet.size()];
  return s;
}

TEST(Kernels, ByteCountsAgreeWithPlainCount) {
  std::mt19937 rng(1);
  std::vector<char> storage;
  auto check = [&](const std::string& text, std::size_t align, unsigned char b) {
    const std::string_view t = place(storage, text, align, static_cast<char>(b));
    const auto want = static_cast<std::size_t>(std::count(t.begin(), t.end(), static_cast<char>(b)));
    for (const core::Isa isa : isas()) {
      ASSERT_EQ(core::detail::count_byte_with(isa, t.data(), t.size(), b), want)
          << core::isa_name(isa) << " length " << t.size() << " align " << align;
    }
  };
  for (std::size_t len = 0; len <= 320; ++len) {
    for (std::size_t align = 0; align < 16; ++align) {
      check(random_text(rng, len, "\n\na\x80\xff"), align, '\n');
      check(random_text(rng, len, "\n\na\x80\xff"), align, 0xff);
      check(std::string(len, '\n'), align, '\n');
    }
  }
  // Per-lane counters are summed every 255 blocks of 16.
  for (const std::size_t len : {16u * 255 - 1, 16u * 255, 16u * 255 + 17, 2u * 16 * 255 + 5, 70001u}) {
    check(std::string(len, '\n'), 3, '\n');
  }
}

TEST(Kernels, FixedStringScansAgreeWithStd) {
  std::mt19937 rng(2);
  std::vector<char> storage;
  auto check = [&](std::string_view t, const std::string& needle, std::size_t from, std::size_t align) {
    const std::size_t want = t.find(needle, from);
    for (const core::Isa isa : isas()) {
      ASSERT_EQ(core::detail::find_with(isa, t, needle, from), want)
          << core::isa_name(isa) << " needle " << needle << " length " << t.size() << " align " << align
          << " from " << from;
    }
  };
  for (std::size_t len = 0; len <= 300; ++len) {
    for (std::size_t align = 0; align < 16; ++align) {
      // A needle placed alone in filler, at the first, the last and one
      // random place where it fits: the vector blocks and the tail.
      for (const std::string& needle : {std::string("qz"), std::string("q_z"), std::string("qxxxxxxxxxxxxxxxz"),
                                         std::string(33, 'q') + "z"}) {
        if (needle.size() > len) continue;
        const std::size_t last = len - needle.size();
        for (const std::size_t at : {std::size_t{0}, last, rng() % (last + 1)}) {
          std::string text(len, 'x');
          text.replace(at, needle.size(), needle);
          const std::string_view t = place(storage, text, align, 'q');
          check(t, needle, 0, align);
          check(t, needle, at, align);
          check(t, needle, at + 1, align);
        }
      }
      // Probe bytes that hold nearly everywhere: many candidates, few matches.
      const std::string text = random_text(rng, len, "aab");
      const std::string_view t = place(storage, text, align, 'a');
      for (const std::string& needle : {std::string("aab"), std::string("ab"), std::string("aaaaaaab"),
                                         text.substr(len / 2, 7)}) {
        if (needle.size() >= 2) check(t, needle, rng() % (len + 2), align);
      }
    }
  }
}

// Validation, and the one-pass check for validity and NUL bytes.
TEST(Kernels, Utf8ValidationAgreesWithSimdjson) {
  std::mt19937 rng(3);
  std::vector<char> storage;
  const std::vector<std::string> valid = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x92\xA9", "\xEF\xBF\xBF",
                                          "\xF4\x8F\xBF\xBF", std::string(1, '\0')};
  const std::vector<std::string> damage = {"\xFF", "\x80", "\xC3", "\xE2\x82", "\xF0\x9F\x92", "\xE0\x80\x80",
                                           "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC0\xAF", "\xF5\x80\x80\x80"};
  auto check = [&](const std::string& text, std::size_t align) {
    const std::string_view t = place(storage, text, align, '\x80');
    const bool want = simdjson::validate_utf8(t.data(), t.size());
    const core::TextCheck want_check = {want, std::memchr(t.data(), 0, t.size()) != nullptr};
    for (const core::Isa isa : isas()) {
      ASSERT_EQ(core::detail::utf8_valid_with(isa, t), want)
          << core::isa_name(isa) << " " << ::testing::PrintToString(text) << " align " << align;
      ASSERT_EQ(core::detail::check_text_with(isa, t), want_check)
          << core::isa_name(isa) << " " << ::testing::PrintToString(text) << " align " << align;
    }
  };
  for (std::size_t len = 0; len <= 260; ++len) {
    // Positions of interest: every one in short texts, else the edges of the
    // 16- and 64-byte blocks and a random one.
    std::vector<std::size_t> positions;
    for (std::size_t at = 0; at <= len; ++at) {
      if (len <= 80 || at % 16 <= 1 || at % 16 >= 14 || at + 4 >= len) positions.push_back(at);
    }
    positions.push_back(rng() % (len + 1));
    for (std::size_t align = 0; align < 16; align += len <= 80 ? 1 : 5) {
      const std::string ascii(len, 'a');
      check(ascii, align);
      for (const std::size_t at : positions) {
        const std::string& v = valid[rng() % valid.size()];
        const std::string& d = damage[rng() % damage.size()];
        check(ascii.substr(0, at) + v + ascii.substr(at), align);
        check(ascii.substr(0, at) + d + ascii.substr(at), align);
        check(ascii.substr(0, at) + v + ascii.substr(at) + d, align);
      }
    }
  }
}

TEST(Kernels, LastByteSearchesAgreeWithReverseLoop) {
  std::mt19937 rng(4);
  std::vector<char> storage;
  for (std::size_t len = 0; len <= 300; ++len) {
    for (std::size_t align = 0; align < 16; ++align) {
      for (const unsigned char b : {static_cast<unsigned char>('\n'), static_cast<unsigned char>(0x80),
                                    static_cast<unsigned char>(0xff), static_cast<unsigned char>(0)}) {
        std::string text = random_text(rng, len, "ab\x7f\x01\x81\xfe");
        if (len && rng() % 2) text[rng() % 2 ? 0 : len - 1] = static_cast<char>(b);
        if (len && rng() % 3 == 0) text[rng() % len] = static_cast<char>(b);
        const std::string_view t = place(storage, text, align, static_cast<char>(b));
        const auto it = std::find(t.rbegin(), t.rend(), static_cast<char>(b));
        const char* want = it == t.rend() ? nullptr : &*it;
        ASSERT_EQ(core::detail::find_last_byte_portable(t.data(), t.size(), b), want) << len << " " << int{b};
        ASSERT_EQ(core::find_last_byte(t.data(), t.size(), b), want) << len << " " << int{b};
      }
    }
  }
}

}  // namespace
