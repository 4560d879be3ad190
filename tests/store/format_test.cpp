/*
 * Pins index.bin and postings.bin to exact bytes and checks how their readers treat intact and
 * damaged input. Ids become gap-coded bytes, the lists go into both files, and a trigram lookup
 * gives the count and offset from which the ids are read back. The tolerant decoder keeps what it
 * read before the damage, the cursor must reach the same ids by seeking, and the strict decoder
 * refuses the whole list. Random lists use fixed seeds, so a failure repeats.
 */
#include "store/format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// The span borrows the string's storage, so the string must outlive it. A temporary passed within
// a call is fine, as it lives until the full expression ends.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string hex(std::string_view s) {
  std::string out;
  for (unsigned char c : s) out += fmt::format("{:02X} ", c);
  if (!out.empty()) out.pop_back();
  return out;
}

std::string encoded_ids(const std::vector<std::uint32_t>& ids) {
  std::string out;
  store::append_ids(out, ids);
  return out;
}

// Takes the whole file, header included, while `offset` counts from the first byte after the
// header, so the first list is at 0.
std::vector<std::uint32_t> decode(const std::string& postings, std::uint32_t count, std::uint64_t offset) {
  std::vector<std::uint32_t> out;
  store::decode_postings(bytes(postings), count, offset, out);
  return out;
}

// A postings.bin holding exactly `payload` after the header.
std::string postings_with(std::string_view payload) { return std::string(store::postings_header()) + std::string(payload); }

TEST(Format, ByteExamples) {
  // One file whose only trigram is "abc".
  const std::string list = encoded_ids({0});
  const std::vector<store::PostingList> lists = {{0x616263, 1, list}};
  // The 16-byte header holds the magic, a 32-bit version and a 64-bit entry count. Each 16-byte
  // entry has the trigram, a 32-bit id count and a 64-bit offset, all little-endian, so 0x616263
  // is stored as 63 62 61 00.
  EXPECT_EQ(hex(store::encode_index(lists)),
            "56 47 49 33 04 00 00 00 01 00 00 00 00 00 00 00 "
            "63 62 61 00 01 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(hex(store::encode_postings(lists)), "56 47 50 33 04 00 00 00 00");

  // The first id is stored as it is, later ones as the gap to the previous id, seven bits a byte,
  // low bits first, with the top bit set while more follow. The gaps are 5, 1 and 294; 294 is 2 *
  // 128 + 38, giving 0x80 + 38 = A6, then 02.
  EXPECT_EQ(hex(encoded_ids({5, 6, 300})), "05 01 A6 02");
  // One byte holds gaps up to 127 and two up to 16383; a full 32-bit value needs a fifth byte for
  // its top four bits.
  EXPECT_EQ(hex(encoded_ids({128})), "80 01");
  EXPECT_EQ(hex(encoded_ids({16384})), "80 80 01");
  EXPECT_EQ(hex(encoded_ids({0xFFFFFFFF})), "FF FF FF FF 0F");
  // A decreasing id cannot come from a sorted list; it is written as gap 0.
  EXPECT_EQ(hex(encoded_ids({7, 3})), "07 00");

  // No trigrams at all: a bare header each.
  EXPECT_EQ(store::encode_index({}).size(), 16u);
  EXPECT_EQ(store::encode_postings({}).size(), 8u);
  EXPECT_EQ(store::entry_count(bytes(store::encode_index({}))), 0u);
  EXPECT_FALSE(store::find_entry(bytes(store::encode_index({})), 0x616263));
}

TEST(Format, RoundTripEveryList) {
  std::mt19937 rng(7);
  std::vector<std::string> encoded;
  std::vector<std::vector<std::uint32_t>> ids;
  std::vector<std::uint32_t> trigrams;
  std::uint32_t t = 0x303030;
  for (int i = 0; i < 3000; ++i) {
    // A step of 1 to 40 keeps the trigrams ascending and distinct, yet lets two be direct
    // neighbours, which is why the near misses below first consult `present`.
    t += 1 + static_cast<std::uint32_t>(rng()) % 40;
    trigrams.push_back(t);
    std::vector<std::uint32_t> v;
    std::uint32_t id = static_cast<std::uint32_t>(rng()) % 3;
    // One list longer than the decoder's growth step.
    const int n = i == 17 ? 150000 : 1 + static_cast<int>(rng() % (i % 10 == 0 ? 2000 : 20));
    for (int k = 0; k < n; ++k) {
      v.push_back(id);
      // Mostly dense, sometimes a gap that needs four or five bytes.
      id += i == 17 ? 1 + static_cast<std::uint32_t>(rng()) % 3 : static_cast<std::uint32_t>(rng()) % 100 == 0 ? 1u << (14 + static_cast<std::uint32_t>(rng()) % 14) : 1 + static_cast<std::uint32_t>(rng()) % 200;
    }
    encoded.push_back(encoded_ids(v));
    ids.push_back(std::move(v));
  }
  std::vector<store::PostingList> lists;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    lists.push_back({trigrams[i], static_cast<std::uint32_t>(ids[i].size()), encoded[i]});
  }
  const std::string index = store::encode_index(lists);
  const std::string postings = store::encode_postings(lists);
  ASSERT_TRUE(store::validate_index(bytes(index)));
  ASSERT_TRUE(store::validate_postings(bytes(postings)));
  EXPECT_EQ(store::entry_count(bytes(index)), ids.size());

  const std::set<std::uint32_t> present(trigrams.begin(), trigrams.end());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto e = store::find_entry(bytes(index), trigrams[i]);
    ASSERT_TRUE(e) << i;
    EXPECT_EQ(decode(postings, e->count, e->offset), ids[i]) << i;
    for (std::uint32_t near : {trigrams[i] - 1, trigrams[i] + 1}) {
      if (!present.count(near)) {
        EXPECT_FALSE(store::find_entry(bytes(index), near)) << near;
      }
    }
  }
  // Keys below the first and above the last entry drive the search towards either end of the
  // table.
  EXPECT_FALSE(store::find_entry(bytes(index), 0));
  EXPECT_FALSE(store::find_entry(bytes(index), 0xFFFFFFFF));
}

TEST(Format, FindEntryInOneEntryTable) {
  const std::string list = encoded_ids({3, 9});
  const std::vector<store::PostingList> lists = {{0x616263, 2, list}};
  const std::string index = store::encode_index(lists);
  EXPECT_EQ(store::find_entry(bytes(index), 0x616263), (store::Entry{2, 0}));
  for (std::uint32_t other : {0u, 0x616262u, 0x616264u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(store::find_entry(bytes(index), other)) << other;
  }
}

TEST(Format, FindEntryStaysInsideUnvalidatedBytes) {
  // The header claims a million entries; only one is present.
  std::string index = store::encode_index(std::vector<store::PostingList>{{0x616263, 1, "\x00"}});
  // Bytes 8 to 10 are the low end of the little-endian entry count: 0x0F4240 is 1,000,000.
  index[8] = 0x40;
  index[9] = 0x42;
  index[10] = 0x0F;
  EXPECT_FALSE(store::validate_index(bytes(index)));
  // Validation refuses the file, yet the one complete entry is still found, and a larger key must
  // not lead the search into the claimed but absent entries.
  EXPECT_EQ(store::find_entry(bytes(index), 0x616263), (store::Entry{1, 0}));
  EXPECT_FALSE(store::find_entry(bytes(index), 0x7A7A7A));
  // A partial entry at the end is never read.
  index.resize(16 + 10);
  // The 26 bytes left still contain the trigram, but just ten of its entry's sixteen bytes, so
  // matching the key alone is not enough.
  EXPECT_FALSE(store::find_entry(bytes(index), 0x616263));
  EXPECT_FALSE(store::find_entry(bytes(index.substr(0, 15)), 0x616263));
}

TEST(Format, DecodingNeverReadsPastTheData) {
  struct Case {
    const char* name;
    std::string payload;
    std::uint32_t count;
    std::uint64_t offset;
    std::vector<std::uint32_t> want;
  };
  // From offset 2 with count 3, the bytes 02 03 give 2 and 2 + 3 = 5, then the data ends. The
  // largest offset plus the 8-byte header would wrap to 7, inside that 9-byte file, so a bounds
  // check cannot rely on the sum. A fifth byte with its top bit set ends the list.
  const std::vector<Case> cases = {
      {"well formed", "\x05\x01\xA6\x02", 3, 0, {5, 6, 300}},
      {"count zero", "\x05\x01", 0, 0, {}},
      {"count beyond the data", "\x05\x01\xA6\x02", 1000, 0, {5, 6, 300}},
      {"runs into the next list", "\x05\x01\x02\x03", 3, 2, {2, 5}},
      {"truncated inside a gap", std::string("\x05\x81", 2), 5, 0, {5}},
      {"offset at the end", "\x05", 1, 1, {}},
      {"offset past the end", "\x05", 1, 1000, {}},
      {"offset that would overflow", "\x05", 1, 0xFFFFFFFFFFFFFFFFull, {}},
      {"fifth byte continues", std::string("\x01\xFF\xFF\xFF\xFF\x8F\x01", 7), 3, 0, {1}},
      {"fifth byte bits above 31 dropped", std::string("\xFF\xFF\xFF\xFF\x7F", 5), 1, 0, {0xFFFFFFFF}},
      {"ids saturate", std::string("\xFF\xFF\xFF\xFF\x0F\x05\x00", 7), 3, 0, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
      {"empty payload", "", 4, 0, {}},
  };
  for (const Case& c : cases) {
    // The decoder gets a buffer of exactly the file's size, so ASan sees any overrun.
    const std::string file = postings_with(c.payload);
    std::vector<std::uint8_t> exact(file.begin(), file.end());
    std::vector<std::uint32_t> out = {42};
    store::decode_postings(exact, c.count, c.offset, out);
    std::vector<std::uint32_t> want = {42};  // appended, never replaced
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(out, want) << c.name;
  }
  // A file shorter than its header holds no lists.
  std::vector<std::uint32_t> out;
  store::decode_postings(bytes(std::string("VGP3")), 3, 0, out);
  EXPECT_TRUE(out.empty());
}

// Every id a cursor yields when asked for each next one in turn.
std::vector<std::uint32_t> walk_cursor(store::PostingCursor c) {
  std::vector<std::uint32_t> out;
  // seek finds the first id at or above its target, so each step asks for the last id plus one. In
  // 64 bits, the step after id 0xFFFFFFFF is 2^32 and ends the loop; 32 bits would wrap to 0.
  for (std::uint64_t next = 0; next <= 0xFFFFFFFFull && c.seek(static_cast<std::uint32_t>(next)); next = c.id() + 1ull) {
    out.push_back(c.id());
  }
  return out;
}

TEST(Format, CursorYieldsWhatDecodingYields) {
  // The damaged cases of the decoder, walked id by id. Saturated ids repeat,
  // and a cursor asked for the next larger one correctly finds none.
  const struct {
    std::string payload;
    std::uint32_t count;
    std::uint64_t offset;
  } cases[] = {
      {"\x05\x01\xA6\x02", 3, 0},
      {"\x05\x01\xA6\x02", 1000, 0},
      {"\x05\x01\x02\x03", 3, 2},
      {std::string("\x05\x81", 2), 5, 0},
      {"\x05", 1, 1},
      {"\x05", 1, 0xFFFFFFFFFFFFFFFFull},
      {std::string("\x01\xFF\xFF\xFF\xFF\x8F\x01", 7), 3, 0},
      {std::string("\xFF\xFF\xFF\xFF\x7F", 5), 1, 0},
      {std::string(40, '\x01') + std::string("\x81", 1), 50, 0},
      {std::string(40, '\x7F'), 33, 0},
      {"", 4, 0},
  };
  // Of the two long runs of one-byte gaps, one ends in a cut-off gap and the other has 40 gaps but
  // a count of 33, so skipping in blocks must respect the count as well as the data's end.
  for (const auto& c : cases) {
    const std::string file = postings_with(c.payload);
    const std::vector<std::uint8_t> exact(file.begin(), file.end());
    std::vector<std::uint32_t> want;
    store::decode_postings(exact, c.count, c.offset, want);
    want.erase(std::unique(want.begin(), want.end()), want.end());
    EXPECT_EQ(walk_cursor(store::PostingCursor::in_file(exact, c.count, c.offset)), want) << hex(c.payload);
  }

  // Random lists mixing long runs of one-byte gaps (skipped in blocks) with
  // gaps of two to five bytes, asked for random ascending targets: each seek
  // lands where a binary search in the decoded list does.
  std::mt19937 rng(17);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::uint32_t> ids;
    std::uint32_t id = static_cast<std::uint32_t>(rng()) % 3;
    const int n = 1 + static_cast<int>(rng() % 600);
    for (int i = 0; i < n; ++i) {
      ids.push_back(id);
      const unsigned kind = static_cast<std::uint32_t>(rng()) % 100;
      const auto next = [&rng] { return static_cast<std::uint32_t>(rng()); };
      const std::uint32_t gap = kind < 85 ? 1 + next() % 12 : kind < 97 ? 128 + next() % 20000 : 1u << (14 + next() % 10);
      // Stopping here keeps the list ascending, as the binary search below needs: the largest gap
      // is 2^23, so an id of at most 0xF0000000 cannot wrap.
      if (id > 0xF0000000u) break;
      id += gap;
    }
    const std::string list = encoded_ids(ids);
    const std::vector<std::uint8_t> bytes_(list.begin(), list.end());
    store::PostingCursor c(bytes_, static_cast<std::uint32_t>(ids.size()));
    std::uint32_t target = 0;
    for (;;) {
      const auto want = std::lower_bound(ids.begin(), ids.end(), target);
      const bool found = c.seek(target);
      ASSERT_EQ(found, want != ids.end()) << "round " << round << " target " << target;
      if (!found) break;
      ASSERT_EQ(c.id(), *want) << "round " << round << " target " << target;
      // At least one time in three the target is the current id again, which the cursor must find
      // without moving on. Otherwise it jumps ahead by up to 32767, with small jumps favoured.
      target = c.id() + static_cast<std::uint32_t>(rng() % 3 == 0 ? 0 : rng() % (1u << (rng() % 16)));
    }
  }
}

TEST(Format, Validation) {
  const std::string good_index = store::encode_index(std::vector<store::PostingList>{{0x616263, 1, "\x00"}});
  auto with_byte = [](std::string s, std::size_t at, char b) {
    s[at] = b;
    return s;
  };
  std::string huge_count = store::encode_index({});
  for (int i = 8; i < 16; ++i) huge_count[static_cast<std::size_t>(i)] = '\xFF';
  std::string wraps = store::encode_index({});  // 16 + 16 * n wraps to 16 in 64 bits
  // 0x10 in the top byte makes n 2^60, and 16 * 2^60 is 0 in 64 bits, so a check that simply
  // multiplies would accept this bare header.
  wraps[15] = 0x10;
  const struct {
    std::string bytes;
    const char* want;  // empty: valid
  } index_cases[] = {
      {good_index, ""},
      {store::encode_index({}), ""},
      {"", "index.bin is not a VGI3 file"},
      {good_index.substr(0, 15), "index.bin is not a VGI3 file"},
      {with_byte(good_index, 3, '4'), "index.bin is not a VGI3 file"},
      {with_byte(good_index, 4, 3), "unsupported index.bin version 3"},
      {with_byte(good_index, 7, 1), "unsupported index.bin version 16777220"},
      {good_index + '\0', "index.bin size does not match entry count"},
      {good_index.substr(0, 31), "index.bin size does not match entry count"},
      {huge_count, "index.bin size does not match entry count"},
      {wraps, "index.bin size does not match entry count"},
  };
  // A 15-byte file is reported as the wrong kind, not the wrong size. Setting byte 7 to 1 changes
  // the top byte of the version, giving 0x01000004, or 16777220.
  for (const auto& c : index_cases) {
    const auto st = store::validate_index(bytes(c.bytes));
    EXPECT_EQ(st ? std::string() : st.error().message(), c.want) << hex(c.bytes);
  }

  // The postings header has no length or count, so list bytes after it pass here whatever they
  // hold.
  const std::string good_postings = store::encode_postings({});
  const struct {
    std::string bytes;
    const char* want;
  } postings_cases[] = {
      {good_postings, ""},
      {good_postings + "\x05\x01", ""},
      {good_postings.substr(0, 7), "postings.bin is not a VGP3 file"},
      {with_byte(good_postings, 2, 'I'), "postings.bin is not a VGP3 file"},
      {with_byte(good_postings, 4, 5), "unsupported postings.bin version 5"},
  };
  for (const auto& c : postings_cases) {
    const auto st = store::validate_postings(bytes(c.bytes));
    EXPECT_EQ(st ? std::string() : st.error().message(), c.want) << hex(c.bytes);
  }
}

}  // namespace

namespace {

using namespace std::string_literals;

// A list that is not exactly as written is refused as a whole; only an
// intact one yields its ids.
TEST(Format, StrictDecodeRefusesAnyListNotAsWritten) {
  const std::string header = "VGP3\x04\0\0\0"s;
  struct Case {
    const char* name;
    std::string payload;
    store::ListSpan list;
    // Ids must be below this: 300 passes with 301 and is refused with 300.
    std::uint32_t limit;
    std::vector<std::uint32_t> want;  // empty: refused
  };
  // A list must use up its span exactly: for 05 01 with end 2, a count of 3 wants a gap too many
  // and a count of 1 leaves a byte over. Zero is allowed as the first id, but as a later gap it
  // repeats one.
  const std::vector<Case> cases = {
      {"intact", "\x05\x01\xA6\x02"s, {3, 0, 4}, 301, {5, 6, 300}},
      {"first id 0", "\x00\x01"s, {2, 0, 2}, 2, {0, 1}},
      {"intact, next list follows", "\x05\x01\x07"s, {2, 0, 2}, 10, {5, 6}},
      {"count too large", "\x05\x01\x07"s, {3, 0, 2}, 10, {}},
      {"count too small: bytes left before the next list", "\x05\x01\x07"s, {1, 0, 2}, 10, {}},
      {"ends inside a gap", "\x05\x81"s, {2, 0, 2}, 10, {}},
      {"overlong gap", "\x80\x80\x80\x80\x80\x01"s, {1, 0, 6}, 10, {}},
      {"gap of 0 repeats an id", "\x05\x00"s, {2, 0, 2}, 10, {}},
      {"id past the file table", "\x05\x01\xA6\x02"s, {3, 0, 4}, 300, {}},
      {"saturated id", "\xFF\xFF\xFF\xFF\x0F\x01"s, {2, 0, 6}, 0xFFFFFFFFu, {}},
      {"offset past the end", "\x05"s, {1, 3, 4}, 10, {}},
      {"end before offset", "\x05\x01"s, {1, 1, 0}, 10, {}},
      {"count 0", "\x05"s, {0, 0, 1}, 10, {}},
  };
  for (const auto& c : cases) {
    const std::string file = header + c.payload;
    std::vector<std::uint32_t> out = {42};
    // A refusal must leave `out` as it was, holding just the 42 and no ids read before the damage
    // was met.
    const bool ok = store::decode_list(bytes(file), c.list, c.limit, out);
    EXPECT_EQ(ok, !c.want.empty()) << c.name;
    std::vector<std::uint32_t> want = {42};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(out, want) << c.name;
  }
  // find_list ends each list where the next begins, the last at the payload's end.
  const std::string table = store::encode_index(std::vector<store::PostingList>{{1, 2, "\x05\x01"}, {9, 1, "\x07"}});
  // The third argument is the payload size, 2 + 1 bytes, which closes the last list since no entry
  // follows it.
  EXPECT_EQ(store::find_list(bytes(table), 1, 3), (store::ListSpan{2, 0, 2}));
  EXPECT_EQ(store::find_list(bytes(table), 9, 3), (store::ListSpan{1, 2, 3}));
  EXPECT_FALSE(store::find_list(bytes(table), 5, 3));
}

}  // namespace
