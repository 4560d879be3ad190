// A saved index that is damaged, or whose three files come from different
// writes, is never answered from: through the real binary, every search
// prints exactly what ripgrep prints, rebuilding the index where it found
// the damage. Damage the search never meets cannot change its answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "store/format.h"
#include "support/process.h"
#include "support/workspace.h"

namespace {

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// Builds two saved indexes over the same 300 paths with different text, edits their bytes in
// memory, writes the result to a scratch directory and searches from it. The fixture records both
// indexes and ripgrep's answer before a test body runs, so each case starts from a copy of the
// same bytes. One test breaks or mixes files and demands a rebuild; the other strips data a reader
// can do without and demands no rewrite. The workspace must not change after SetUp, since the
// expected lines and the rebuilt bytes depend on it.
const char* const kNames[] = {"index.bin", "postings.bin", "metadata.json"};

// More than one group of file records and one guarded piece of postings.
void write_workspace(const std::string& root, int generation) {
  // The needle line moves with the generation while the paths stay the same: generation 1 puts it
  // in files 8, 17, 26 and so on, generation 2 in files 7, 16, 25 and so on.
  for (int i = 0; i < 300; ++i) {
    std::string text;
    for (int j = 0; j < 40; ++j) text += fmt::format("w{}x{} ", (i * 31 + j * 17) % 2003, j % 7);
    if ((i + generation) % 9 == 0) text += "\nthe needle_" + std::to_string(i) + " is here\n";
    write_file(fmt::format("{}/d{}/f{:03}.txt", root, i % 7, i), text + "\n");
  }
}

struct Index {
  std::string index_bin, postings_bin, metadata_json;
  std::string& file(const std::string& name) {
    return name == "index.bin" ? index_bin : name == "postings.bin" ? postings_bin : metadata_json;
  }
};

Index read_index(const std::string& dir) {
  return {read_file(dir + "/index.bin"), read_file(dir + "/postings.bin"), read_file(dir + "/metadata.json")};
}

// Takes the index by value because file() is not const.
void write_index(const std::string& dir, Index ix) {
  std::filesystem::create_directories(dir);
  for (const char* n : kNames) write_file(dir + "/" + n, ix.file(n));
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class Damage : public ::testing::Test {
 protected:
  // The order matters: old is saved before the files are rewritten, while good and the expected
  // lines both come from the second generation. An empty expectation is refused, as a search that
  // finds nothing would match it.
  void SetUp() override {
    write_workspace(ws.path(), 1);
    ASSERT_EQ(velgrep({"index"}, store / "old").status, 0);
    write_workspace(ws.path(), 2);
    ASSERT_EQ(velgrep({"index"}, store / "good").status, 0);
    good = read_index(store / "good");
    old = read_index(store / "old");
    expected = testsupport::rg_lines(ws.path(), kPattern, cwd_opts());
    ASSERT_FALSE(expected.empty());
  }
  testsupport::RunOptions cwd_opts() {
    auto opts = testsupport::isolated_env(home.path());
    opts.cwd = ws.path();
    return opts;
  }
  testsupport::ProcessResult velgrep(std::vector<std::string> args, const std::string& index) {
    for (std::string a : {"--root", ws.path().c_str(), "--index", index.c_str()}) args.push_back(a);
    return testsupport::run_velgrep(args, cwd_opts());
  }
  static constexpr const char* kPattern = "needle_[0-9]+";
  TempDir ws, home, store;
  Index good, old;
  std::string expected;
};

// Where the list of the trigram "nee", which every search for the needle
// decodes, lies in postings.bin.
std::pair<std::size_t, std::size_t> needle_list(const Index& ix) {
  const auto payload = ix.postings_bin.size() - store::kPostingsHeaderSize;
  // The key packs the three bytes into 0x6E6565. The list's bounds count from the end of the
  // header, so its size is added back below.
  const auto list = store::find_list(bytes_of(ix.index_bin), 'n' << 16 | 'e' << 8 | 'e', payload);
  if (!list) return {0, 0};
  return {store::kPostingsHeaderSize + list->offset, store::kPostingsHeaderSize + list->end};
}

TEST_F(Damage, NoSearchAnswersFromADamagedOrMixedIndex) {
  struct Case {
    std::string name;
    std::function<void(Index&)> damage;
    // Whether the search must have met the damage and rebuilt; otherwise
    // only its answer is checked.
    bool rebuilt = true;
  };
  std::vector<Case> cases;
  // XOR with a nonzero mask is sure to change the byte. The position is worked out when the case
  // runs, from the index being damaged.
  const auto flip = [](const char* file, std::function<std::size_t(const Index&)> at, unsigned char bits = 0x01) {
    return [=](Index& ix) { ix.file(file)[at(ix)] ^= static_cast<char>(bits); };
  };
  for (const char* name : kNames) {
    const std::string n = name;
    for (std::size_t cut : {0, 7, 8, 16, 17}) {
      cases.push_back({n + " cut to " + std::to_string(cut), [=](Index& ix) { ix.file(n).resize(cut); }});
    }
    cases.push_back({n + " cut in half", [=](Index& ix) { ix.file(n).resize(ix.file(n).size() / 2); }});
    cases.push_back({n + " one byte short", [=](Index& ix) { ix.file(n).pop_back(); }});
    cases.push_back({n + " from the other write", [=, this](Index& ix) { ix.file(n) = old.file(n); }});
  }
  cases.push_back({"metadata.json alone is current", [this](Index& ix) {
                     ix.index_bin = old.index_bin;
                     ix.postings_bin = old.postings_bin;
                   }});
  // The extra counts from the start of the found text. For "files":300 an extra of 9 skips the 8
  // characters up to the colon and then the 3, so the flip turns 300 into 310.
  const auto md_pos = [](std::string what, std::size_t extra = 0) {
    return [=](const Index& ix) { return ix.metadata_json.find(what) + extra; };
  };
  // Runs from 0 for the first byte to 1 for the last, as e is one past the end: with b = 100 and e
  // = 111, 0.5 gives 105.
  const auto needle_at = [](double where) {
    return [=](const Index& ix) {
      const auto [b, e] = needle_list(ix);
      return b + static_cast<std::size_t>(static_cast<double>(e - 1 - b) * where);
    };
  };
  // Masking with ~15ul rounds down to a 16-byte entry, and adding 4 or 8 reaches a field inside
  // it: for a size of 1000, 333 becomes 320, then 324 or 328. The structure case turns the comma
  // between two records into a full stop, which breaks the JSON.
  cases.insert(cases.end(), {
      {"index.bin entry count", flip("index.bin", [](const Index&) { return 9; })},
      {"index.bin version", flip("index.bin", [](const Index&) { return 4; })},
      {"index.bin entry trigram", flip("index.bin", [](const Index& ix) { return ix.index_bin.size() / 2 & ~15ul; })},
      {"index.bin entry count field", flip("index.bin", [](const Index& ix) { return (ix.index_bin.size() / 3 & ~15ul) + 4; })},
      {"index.bin entry offset", flip("index.bin", [](const Index& ix) { return (ix.index_bin.size() / 3 & ~15ul) + 8; }, 0x10)},
      {"postings.bin version", flip("postings.bin", [](const Index&) { return 4; })},
      {"posting list start", flip("postings.bin", needle_at(0))},
      {"posting list middle", flip("postings.bin", needle_at(0.5), 0x02)},
      {"posting list end", flip("postings.bin", needle_at(1), 0x80)},
      {"postings.bin stamp", flip("postings.bin", [](const Index& ix) { return ix.postings_bin.size() - 3; })},
      {"postings.bin piece hashes", flip("postings.bin", [](const Index& ix) { return ix.postings_bin.size() - 30; })},
      {"metadata.json root", flip("metadata.json", md_pos("\"root\":\"", 9))},
      {"metadata.json record of a hit renamed", flip("metadata.json", md_pos("/f009.txt", 2))},
      {"metadata.json size of a hit", flip("metadata.json", md_pos("/f009.txt\",\"mtime_ms\":", 22))},
      {"metadata.json record count", flip("metadata.json", md_pos("\"files\":300", 9))},
      {"metadata.json stamp", flip("metadata.json", md_pos("\"stamp\":\"", 12))},
      {"metadata.json group hash", flip("metadata.json", md_pos("\"groups\":[\"", 14))},
      {"metadata.json group start", flip("metadata.json", [](const Index& ix) {
         return ix.metadata_json.find(',', ix.metadata_json.find("\"starts\":[")) + 2;
       })},
      {"metadata.json structure", flip("metadata.json", md_pos("},{\"rel\"", 1), 0x02)},
  });

  ASSERT_NE(needle_list(good).second, 0u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = store / "case";
    // The previous case leaves a rebuilt index here, which must not help the next one.
    std::filesystem::remove_all(dir);
    Index damaged = good;
    c.damage(damaged);
    write_index(dir, damaged);
    const auto r = velgrep({"search", "-e", kPattern}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    // Rebuilt, the directory holds exactly what a build writes.
    if (c.rebuilt) {
      const Index now = read_index(dir);
      EXPECT_TRUE(now.index_bin == good.index_bin && now.postings_bin == good.postings_bin &&
                  now.metadata_json == good.metadata_json);
    }
  }
}

// An index in the plain format, without the links our writer adds, still
// answers, and is not rewritten.
TEST_F(Damage, AnIndexWithoutLinksStillAnswers) {
  Index plain = good;
  const auto at = plain.metadata_json.find(",\"integrity\":");
  ASSERT_NE(at, std::string::npos);
  // Leaves only the closing brace after the cut, so integrity has to be the last member: with a
  // size of 100 and at = 80, 19 characters go and the one at 99 stays.
  plain.metadata_json.erase(at, plain.metadata_json.size() - 1 - at);
  // The payload's size is the footer's second field, 16 bytes from the end.
  std::uint64_t payload = 0;
  // The field is little-endian, so the loop starts at its highest byte: 10 02 and six zero bytes
  // give 0x0210, or 528.
  for (int k = 7; k >= 0; --k) {
    payload = payload << 8 | static_cast<unsigned char>(good.postings_bin[good.postings_bin.size() - 16 + k]);
  }
  const std::size_t cut = store::kPostingsHeaderSize + payload;
  plain.postings_bin.resize(cut);
  const std::string dir = store / "plain";
  write_index(dir, plain);
  const auto r = velgrep({"search", "-e", kPattern}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  const Index now = read_index(dir);
  // A rewrite would put the removed parts back, so unchanged bytes show the index was used as it
  // stood.
  EXPECT_EQ(now.metadata_json, plain.metadata_json);
  EXPECT_EQ(now.postings_bin, plain.postings_bin);
}

}  // namespace
