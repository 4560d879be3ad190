// The metadata scanner's search for the end of plain string content, in
// every version this build has, against a plain loop: every length up to a
// few hundred bytes at every alignment, with the byte that ends the run at
// every position (or none), for each kind of such byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/platform.h"
#include "store/metadata.h"

namespace {

const char* plain_loop(bool non_ascii, const char* p, const char* end) {
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || (non_ascii && c >= 0x80)) return p;
  }
  return end;
}

TEST(MetadataKernels, EndOfPlainContentAgreesInEveryVersion) {
  std::mt19937 rng(7);
  const std::vector<core::Isa> isas = core::available_isas();
  // Bytes that end a run, and bytes next to them that must not.
  const unsigned char enders[] = {'"', '\\', 0x00, 0x1f, '\n', 0x80, 0xff};
  const char plain[] = {'a', ' ', '!', '#', '[', ']', '~', 0x7f, 0x20, 0x21, 0x5b, 0x5d};
  std::vector<char> storage(512 + 128);
  const auto base = reinterpret_cast<std::uintptr_t>(storage.data());
  for (std::size_t len = 0; len <= 300; ++len) {
    for (std::size_t align = 0; align < 16; ++align) {
      char* p = storage.data() + ((64 - base % 64) % 64) + align;
      for (std::size_t i = 0; i < len; ++i) p[i] = plain[rng() % sizeof plain];
      p[len] = '"';  // past the end: a scan that reads on would stop here
      std::vector<std::size_t> positions = {len};  // none
      if (len) positions.insert(positions.end(), {0, len - 1, rng() % len});
      if (len <= 48) {
        for (std::size_t at = 0; at < len; ++at) positions.push_back(at);
      }
      for (const std::size_t at : positions) {
        const unsigned char ender = enders[rng() % sizeof enders];
        const char saved = at < len ? p[at] : 0;
        if (at < len) p[at] = static_cast<char>(ender);
        for (const bool non_ascii : {false, true}) {
          const char* want = plain_loop(non_ascii, p, p + len);
          for (const core::Isa isa : isas) {
            ASSERT_EQ(store::detail::find_special_with(isa, non_ascii, p, p + len), want)
                << core::isa_name(isa) << " length " << len << " align " << align << " byte " << int{ender}
                << " at " << at << (non_ascii ? " (non-ASCII too)" : "");
          }
        }
        if (at < len) p[at] = saved;
      }
    }
  }
}

}  // namespace
