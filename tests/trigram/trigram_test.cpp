#include "trigram/trigram.h"

#include "core/utf8.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>

#include "support/process.h"

namespace {

using trigram::Trigram;

std::string utf8(char32_t c) {
  std::string s;
  core::append_utf8(s, c);
  return s;
}

TEST(ExtractFromBytes, Examples) {
  struct Case {
    std::string text;
    std::vector<Trigram> want;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"ab", {}},
      {"a b c", {}},
      {"abc", {0x616263}},
      {"aaaa", {0x616161}},
      {"foo_bar", {0x5F6261, 0x626172, 0x666F6F, 0x6F5F62, 0x6F6F5F}},
      {"foo bar", {0x626172, 0x666F6F}},
      {"foo-bar", {0x626172, 0x666F6F}},
      {"x86_64", {0x365F36, 0x38365F, 0x5F3634, 0x783836}},
      {"FOO", {0x464F4F}},
      {"h\xC3\xA9llo", {0x6C6C6F}},
      {"zzz000ZZZ", {0x303030, 0x30305A, 0x305A5A, 0x5A5A5A, 0x7A3030, 0x7A7A30, 0x7A7A7A}},
  };
  for (const auto& c : cases) EXPECT_EQ(trigram::extract_from_bytes(c.text), c.want) << c.text;
}

TEST(Slots, RoundTripInByteOrder) {
  std::vector<Trigram> all;
  const auto word = [](int b) { return trigram::is_word_byte(static_cast<unsigned char>(b)); };
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b)
      for (int c = 0; c < 256; ++c)
        if (word(a) && word(b) && word(c))
          all.push_back(static_cast<Trigram>(a << 16 | b << 8 | c));
  ASSERT_EQ(all.size(), 63u * 63 * 63);
  std::uint32_t prev = 0;
  for (Trigram t : all) {
    const std::uint32_t s = trigram::slot_of(t);
    ASSERT_LT(s, trigram::kSlotCount);
    ASSERT_EQ(trigram::trigram_of(s), t);
    ASSERT_GT(s, prev);  // slot order is trigram order
    prev = s;
  }
}

TEST(Fold, RewritesOnlyWhatTrigramsSee) {
  EXPECT_EQ(trigram::fold("FooBAR_9"), "foobar_9");
  EXPECT_EQ(trigram::fold("\xE2\x84\xAA" "elvin"), "kelvin");          // U+212A
  EXPECT_EQ(trigram::fold("\xC4\xB0stanbul"), "i\xCC\x87stanbul");     // U+0130 -> i + U+0307
  EXPECT_EQ(trigram::fold("\xC5\xBFtring"), "string");                // U+017F
  EXPECT_EQ(trigram::fold("caf\xC3\x89"), "caf\xC3\x89");             // É stays: a separator anyway
  EXPECT_EQ(trigram::fold("\xE2\x84"), "\xE2\x84");                   // truncated sequence kept
  EXPECT_EQ(trigram::fold_extract("\xC5\xBFTRING"), trigram::extract_from_bytes("string"));
  EXPECT_EQ(trigram::fold_extract("x\xC4\xB0yz"), trigram::extract_from_bytes("xi yz"));
}

// What trigram extraction can see of a text: its ASCII word bytes, with every
// run of other bytes collapsed into one separator '#'.
std::string skeleton(std::string_view s) {
  std::string out;
  for (unsigned char b : s) {
    if (trigram::is_word_byte(b)) {
      out += static_cast<char>(b);
    } else if (out.empty() || out.back() != '#') {
      out += '#';
    }
  }
  return out;
}

// The fold must agree with the full Unicode lowercase mapping for every code
// point, as far as trigrams can tell. Python's str.lower is the oracle; it
// lists the code points whose lowercase contains an ASCII word byte, every
// other one must fold to separators only. The one intended difference is
// U+017F, which case-insensitive matching treats as "s".
TEST(Fold, AgreesWithLowercaseForEveryCodePoint) {
  const auto py = testsupport::run_process(
      {"python3", "-c",
       "import sys\n"
       "w=set(b'0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz')\n"
       "out=[]\n"
       "for c in range(0x110000):\n"
       "  if 0xD800<=c<=0xDFFF: continue\n"
       "  l=chr(c).lower().encode()\n"
       "  if any(b in w for b in l): out.append('%x %s' % (c, l.hex()))\n"
       "print('\\n'.join(out))\n"});
  ASSERT_EQ(py.status, 0) << py.err;
  std::map<char32_t, std::string> oracle;
  std::istringstream lines(py.out);
  std::string cp_hex, lower_hex;
  while (lines >> cp_hex >> lower_hex) {
    std::string lower;
    for (std::size_t i = 0; i + 1 < lower_hex.size(); i += 2)
      lower += static_cast<char>(std::stoi(lower_hex.substr(i, 2), nullptr, 16));
    oracle[static_cast<char32_t>(std::stoul(cp_hex, nullptr, 16))] = skeleton(lower);
  }
  // Sanity: the oracle ran over the whole range (63 word bytes, U+0130, U+212A).
  ASSERT_EQ(oracle.size(), 65u);
  ASSERT_EQ(oracle.at(0x212A), "k");
  oracle[0x17F] = "s";

  std::size_t checked = 0;
  for (char32_t c = 0; c < 0x110000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const auto it = oracle.find(c);
    const std::string want = it == oracle.end() ? "#" : it->second;
    ASSERT_EQ(skeleton(trigram::fold(utf8(c))), want) << std::hex << "U+" << static_cast<std::uint32_t>(c);
    ++checked;
  }
  EXPECT_EQ(checked, 0x110000u - 0x800u);
}

// The fused pass must produce exactly the trigrams of extract_from_bytes(fold(text)).
TEST(Extractor, EqualsFoldThenExtract) {
  std::mt19937 rng(7);
  const std::vector<std::string> atoms = {"a", "Z", "_", "9", " ", "\n", "-", "\xC3\xA9", "\xE2\x84\xAA",
                                          "\xC4\xB0", "\xC5\xBF", "\xE2\x84", "\xC4", "\xC5", "xyz", "QQ"};
  trigram::Extractor ex;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) text += atoms[rng() % atoms.size()];
    std::vector<Trigram> got;
    for (std::uint32_t s : ex.fold_extract_slots(text)) got.push_back(trigram::trigram_of(s));
    std::sort(got.begin(), got.end());
    ASSERT_TRUE(std::adjacent_find(got.begin(), got.end()) == got.end()) << "duplicate slot for " << text;
    ASSERT_EQ(got, trigram::extract_from_bytes(trigram::fold(text))) << text;
  }
}

}  // namespace
