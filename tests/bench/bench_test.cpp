/*
 * Pins down the text rules of the ripgrep comparison with literal expectations: timings reduced to
 * a median, output lines turned into root-relative keys, two result lists compared, and rows laid
 * out as a table. These cases work on values in memory; the last one needs a temporary file and
 * the process environment.
 */
#include "bench/bench.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/process.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

TEST(Bench, Median) {
  // The samples arrive unsorted, so they must be ordered first: 5, 1, 3 becomes 1, 3, 5, whose
  // middle is 3.
  EXPECT_EQ(bench::median_ms({5ms, 1ms, 3ms}), 3.0);
  EXPECT_EQ(bench::median_ms({1ms, 2ms, 3ms, 4ms}), 3.0);  // upper middle, no averaging
  EXPECT_EQ(bench::median_ms({1500us}), 1.5);
  EXPECT_FALSE(bench::median_ms({}));
}

TEST(Bench, NormalizeRipgrepLines) {
  struct Case {
    std::string line;
    std::optional<std::string> want;
  };
  // Digits must fill the whole field between two colons: in e.ts:12a:x:4:y the split passes over
  // 12a and lands on 4. A line without such a field yields nothing.
  const std::vector<Case> cases = {
      {"/ws/src/a.ts:12:let x = 1", "src/a.ts:12:let x = 1"},
      {"/ws/a:b.ts:3:x", "a:b.ts:3:x"},  // split at the first ":" followed by digits and ":"
      {"/ws/notes.txt: binary file matches (found \"\\0\" byte around offset 7)", std::nullopt},
      {"src/b.ts:7:y", "src/b.ts:7:y"},  // relative: joined to the root, then stripped
      {"./c.ts:1:", "c.ts:1:"},
      {"/elsewhere/d.ts:2:z", "/elsewhere/d.ts:2:z"},
      {"/ws/e.ts:12a:x:4:y", "e.ts:12a:x:4:y"},
  };
  for (const auto& c : cases) EXPECT_EQ(bench::normalize_rg_line(c.line, "/ws"), c.want) << c.line;
}

TEST(Bench, CompareNotes) {
  EXPECT_EQ(bench::compare_note({"b:1:x", "a:1:x"}, {"a:1:x", "b:1:x"}), "exact match");
  EXPECT_EQ(bench::compare_note({"a:1:x", "b:1:x"}, {"a:1:x"}), "diff rg+1 vg+0");
  // Each number counts the lines found on one side alone, ripgrep's list being the first argument:
  // a is missing on the right, b and c on the left.
  EXPECT_EQ(bench::compare_note({"a:1:x"}, {"c:1:x", "b:1:x"}), "diff rg+1 vg+2");
  EXPECT_EQ(bench::compare_note({}, {}), "exact match");
}

TEST(Bench, TableFormat) {
  std::vector<bench::Row> rows(3);
  rows[0] = {"VelmoraProvider", 12.345, 0.5, 3, 3, "exact match"};
  rows[1] = {".+", 40.0, std::nullopt, 100, std::nullopt, "FALLBACK (character class cannot be reduced to required trigrams)"};
  rows[2] = {std::string(26, 'x') + "\xC3\xA9" + "yy", 1.0, 0.0, 0, 0, "exact match"};  // 30 bytes, é across byte 27
  const std::string t = bench::format_table(rows);
  std::vector<std::string> lines;
  // Only text ended by a newline is collected, so a count of five also shows that the last row is
  // terminated.
  for (std::size_t s = 0, e; (e = t.find('\n', s)) != std::string::npos; s = e + 1) lines.push_back(t.substr(s, e - s));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "pattern                           rg_ms      vg_ms  speedup  rg_hits  vg_hits  note");
  EXPECT_EQ(lines[1], std::string(110, '-'));
  EXPECT_EQ(lines[2], "VelmoraProvider                    12.3        0.5    24.7x        3        3  exact match");
  EXPECT_EQ(lines[3],
            ".+                                 40.0          -        -      100        -  "
            "FALLBACK (character class cannot be reduced to required trigrams)");
  // Cut on the character boundary before byte 27; a vg_ms of 0 has no speed-up.
  EXPECT_EQ(lines[4], std::string(26, 'x') + "\xE2\x80\xA6" + "  " + "       1.0        0.0        -        0        0  exact match");

  std::vector<bench::Row> exact(1);
  // 28 bytes is the longest pattern that stays uncut.
  exact[0] = {std::string(28, 'p'), 1.0, 1.0, 1, 1, "exact match"};
  EXPECT_THAT(bench::format_table(exact), HasSubstr(std::string(28, 'p') + " "));
}

TEST(Bench, DefaultRipgrepChoice) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "rg", "#!/bin/sh\n");
  setenv("RG_PATH", (dir / "rg").c_str(), 1);
  EXPECT_EQ(bench::default_rg(), dir / "rg");
  setenv("RG_PATH", (dir / "missing").c_str(), 1);
  EXPECT_EQ(bench::default_rg(), "rg");
  unsetenv("RG_PATH");
  EXPECT_EQ(bench::default_rg(), "rg");
}

}  // namespace
