/*
 * Checks the shared base layer: error chains, UTF-8 decoding, byte searches, path rules, the
 * string arena and child processes. Tables of literal cases fix the exact results, while
 * randomized tests compare the byte and UTF-8 routines with the standard library or simdjson,
 * using fixed seeds so that a failing round comes up again on the next run. The process tests run
 * real shell commands and depend on the state of the whole test process, namely its children and
 * its open descriptors.
 */
#include <gtest/gtest.h>
#include <simdjson.h>
#include <sys/wait.h>

#include <algorithm>
#include <random>
#include <thread>

#include "core/arena.h"
#include "core/bytes.h"
#include "core/error.h"
#include "core/file.h"
#include "core/process.h"
#include "core/path.h"
#include "core/utf8.h"

namespace {

TEST(Error, ChainIsOutermostFirst) {
  core::Result<int> r = core::fail_errno(ENOENT);
  // Each context goes in front of the message built so far, while the errno value must survive the
  // wrapping so that callers can still test for ENOENT.
  r = core::context(std::move(r), "reading a.txt");
  r = core::context(std::move(r), "reindex dirty file a.txt");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "reindex dirty file a.txt: reading a.txt: No such file or directory");
  EXPECT_EQ(r.error().os_error(), ENOENT);
  EXPECT_EQ(core::Error("plain").os_error(), 0);
}

TEST(Utf8, ErrorsAndLossyConversion) {
  struct Case {
    std::string bytes;
    std::optional<std::string> error;
    std::string lossy;
  };
  // A sequence counts as incomplete only when the input ends inside it: C3 at the end could still
  // be completed, but E2 82 followed by x is a two-byte error. Each reported piece turns into one
  // U+FFFD.
  const std::vector<Case> cases = {
      {"", std::nullopt, ""},
      {"h\xC3\xA9llo", std::nullopt, "h\xC3\xA9llo"},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2", "ab\xEF\xBF\xBD"},
      {"a\xC3", "incomplete utf-8 byte sequence from index 1", "a\xEF\xBF\xBD"},
      {"a\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 1", "a\xEF\xBF\xBDx"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is three bad bytes
      {"\xF0\x9F\x92\xA9!", std::nullopt, "\xF0\x9F\x92\xA9!"},
      {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::utf8_valid(c.bytes), !c.error) << c.bytes;
    EXPECT_EQ(core::utf8_error(c.bytes), c.error) << c.bytes;
    EXPECT_EQ(core::lossy_utf8(c.bytes), c.lossy) << c.bytes;
  }
}

// The one decoder: every character's value and length, and a step of at
// least one byte over damage (the maximal invalid subpart, as lossy_utf8).
TEST(Utf8, DecoderStepsOverAnyBytes) {
  struct Case {
    std::string bytes;
    std::vector<std::pair<char32_t, std::size_t>> chars;  // value, length; U+FFFD when invalid
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", {}, true},
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x92\xA9", {{'a', 1}, {0xE9, 2}, {0x20AC, 3}, {0x1F4A9, 4}}, true},
      {"\x7F\xC2\x80\xF4\x8F\xBF\xBF", {{0x7F, 1}, {0x80, 2}, {0x10FFFF, 4}}, true},
      {"\xFF\x80", {{0xFFFD, 1}, {0xFFFD, 1}}, false},
      {"\xE2\x82x", {{0xFFFD, 2}, {'x', 1}}, false},
      {"\xF0\x9F\x92", {{0xFFFD, 3}}, false},
      {"\xED\xA0\x80", {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}, false},  // a surrogate
      {"\xC0\xAF", {{0xFFFD, 1}, {0xFFFD, 1}}, false},                    // overlong
      {"\xF4\x90\x80\x80", {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<char32_t, std::size_t>> got;
    std::u32string values;
    // The loop has no step of its own and advances by the decoded length, so a length of 0 would
    // never end.
    for (std::size_t i = 0; i < c.bytes.size();) {
      const core::Utf8Char ch = core::decode_utf8_at(c.bytes, i);
      got.emplace_back(ch.value, ch.length);
      values.push_back(ch.value);
      i += ch.length;
    }
    EXPECT_EQ(got, c.chars) << ::testing::PrintToString(c.bytes);
    // Decoding a whole string is all or nothing: one damaged sequence yields no value, even though
    // the stepwise decoder carries on past it.
    EXPECT_EQ(core::decode_utf8(c.bytes), c.valid ? std::optional(values) : std::nullopt)
        << ::testing::PrintToString(c.bytes);
  }
}

// Random byte strings, mostly ASCII with UTF-8 fragments, damage and NUL
// bytes, checked against simdjson's validator and against our own error
// description; the one-pass text check against both questions asked apart.
TEST(Utf8, ValidatorAgreesWithSimdjson) {
  std::mt19937 rng(11);
  const std::vector<std::string> atoms = {"a", "\n", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x92\xA9", "\xC3",
                                          "\xE2\x82", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80", "\xFF",
                                          "\x80", std::string(70, 'x'), std::string(1, '\0')};
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    const int n = static_cast<int>(rng() % 12);
    // About three picks in four take one of the first two atoms, which gives long ASCII stretches
    // with occasional damage between them.
    for (int i = 0; i < n; ++i) s += atoms[rng() % (rng() % 4 ? 2 : atoms.size())];
    // The expected answer can't be read off the atoms, because neighbours may join: E2 82 followed
    // by 80 is a valid character.
    const bool want = simdjson::validate_utf8(s.data(), s.size());
    ASSERT_EQ(core::utf8_valid(s), want) << ::testing::PrintToString(s);
    ASSERT_EQ(!core::utf8_error(s), want) << ::testing::PrintToString(s);
    ASSERT_EQ(core::decode_utf8(s).has_value(), want) << ::testing::PrintToString(s);
    // The two answers are independent: a NUL byte is valid UTF-8, so a text can be valid and still
    // be flagged.
    ASSERT_EQ(core::check_text(s), (core::TextCheck{want, s.find('\0') != std::string::npos}))
        << ::testing::PrintToString(s);
  }
}

TEST(Bytes, CountsAndSearchesAgreeWithPlainLoops) {
  std::mt19937 rng(5);
  for (int round = 0; round < 3000; ++round) {
    std::string text(rng() % 600, 'a');
    for (auto& c : text) c = "ab\nx"[rng() % 4];
    std::size_t offset = rng() % 8;  // unaligned starts
    // A string_view throws when asked for a substring that starts past its end, so short texts
    // fall back to offset 0.
    if (offset > text.size()) offset = 0;
    const std::string_view t = std::string_view(text).substr(offset);
    ASSERT_EQ(core::count_byte(t.data(), t.size(), '\n'), static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n')));
    const std::string needle = std::string("ab\nx").substr(rng() % 3, 1 + rng() % 2);
    ASSERT_EQ(core::find_last(t, needle), t.rfind(needle)) << needle;
    ASSERT_EQ(core::contains(t, needle), t.find(needle) != std::string_view::npos);
    // The start ranges up to one past the end of the text, where the search must report no match
    // instead of reading on.
    const std::size_t from = rng() % (t.size() + 2);
    ASSERT_EQ(core::find(t, needle, from), t.find(needle, from)) << needle << " from " << from;
    // Three to five bytes that begin and end alike, so a candidate can agree at both ends and
    // still differ in the middle.
    const std::string longer = needle + std::string("ab\nx").substr(rng() % 4, 1) + needle;
    ASSERT_EQ(core::find(t, longer), t.find(longer)) << longer;
  }
  // An empty needle is found at 0, unlike rfind, which would return 3 here; that is why the random
  // rounds use only non-empty needles.
  EXPECT_EQ(core::find_last("abc", ""), 0u);
  EXPECT_EQ(core::find_last("ab", "abc"), std::string_view::npos);
}

// Long texts and needles with rare and repeated bytes, through every version
// of the scan: every vector width, tail and probe choice.
TEST(Bytes, FindAgreesWithStdOnLongTextsAndNeedles) {
  std::mt19937 rng(11);
  const std::vector<core::Isa> isas = core::available_isas();
  for (int round = 0; round < 4000; ++round) {
    std::string text(rng() % 3000, 'a');
    for (auto& c : text) c = "aab_\nqZ"[rng() % 7];
    std::string needle;
    const std::size_t m = 1 + rng() % 40;
    if (!text.empty() && rng() % 2) {
      const std::size_t at = rng() % text.size();
      // Near the end of the text the needle comes out shorter than m, but never empty, since the
      // position lies inside the text.
      needle = text.substr(at, m);  // occurs at least once
    } else {
      for (std::size_t i = 0; i < m; ++i) needle += "aab_\nqZ"[rng() % 7];
    }
    // The start may lie beyond the copied needle, so even a needle taken from the text can have
    // npos as its expected result.
    const std::size_t from = rng() % (text.size() + 2);
    const std::size_t want = std::string_view(text).find(needle, from);
    for (const core::Isa isa : isas) {
      ASSERT_EQ(core::detail::find_with(isa, text, needle, from), want)
          << core::isa_name(isa) << ": " << needle << " from " << from;
    }
  }
}

TEST(Paths, ComponentComparisonAndPrefix) {
  EXPECT_TRUE(core::same_path_components("/w/proj/", "/w/proj"));
  // Repeated slashes, "." components and a trailing slash don't count, whereas letter case and the
  // leading slash do.
  EXPECT_TRUE(core::same_path_components("/w//proj/./", "/w/proj"));
  EXPECT_FALSE(core::same_path_components("/w/proj", "/w/Proj"));
  EXPECT_FALSE(core::same_path_components("/w/proj", "/w/proj2"));
  EXPECT_FALSE(core::same_path_components("/w/proj", "w/proj"));

  std::string_view rest;
  ASSERT_TRUE(core::strip_path_prefix("/repo/pkg/web", "/repo", &rest));
  EXPECT_EQ(rest, "pkg/web");
  // Equal paths still succeed and leave an empty rest, so callers must look at the return value
  // and not at whether the rest is empty.
  ASSERT_TRUE(core::strip_path_prefix("/repo", "/repo/", &rest));
  EXPECT_EQ(rest, "");
  EXPECT_FALSE(core::strip_path_prefix("/repository/x", "/repo", &rest));  // not a whole component
  EXPECT_FALSE(core::strip_path_prefix("/other", "/repo", &rest));

  EXPECT_EQ(core::join_path("/a/", "b"), "/a/b");
  EXPECT_EQ(core::join_path("/a", "b"), "/a/b");
}

// The path rules every caller shares: components, "under", and the shape of
// a user-given relative path.
TEST(Paths, ComponentsUnderAndRelativeShapes) {
  // Empty pieces are kept, so a doubled or trailing slash stays visible to the caller, and an
  // empty text is one empty piece, not none.
  EXPECT_EQ(core::split_path("a//b/"), (std::vector<std::string_view>{"a", "", "b", ""}));
  EXPECT_EQ(core::split_path(""), std::vector<std::string_view>{""});
  struct Under {
    const char* rel;
    const char* dir;
    // The two answers differ only when both paths are equal. The pair ab/c and a shares leading
    // text but no component, so both are false.
    bool under, at_or_under;
  } unders[] = {{"a/b", "a", true, true}, {"a", "a", false, true}, {"ab/c", "a", false, false},
                {"a", "a/b", false, false}, {"a/b/c", "a/b", true, true}};
  for (const auto& u : unders) {
    EXPECT_EQ(core::is_under(u.rel, u.dir), u.under) << u.rel << " " << u.dir;
    EXPECT_EQ(core::is_at_or_under(u.rel, u.dir), u.at_or_under) << u.rel << " " << u.dir;
  }
  struct Shape {
    const char* path;
    bool absolute, empty, dot, leading_dot, dotdot;
  } shapes[] = {
      {"a/b", false, false, false, false, false}, {"/a", true, true, false, false, false},
      {"a//b", false, true, false, false, false}, {"a/", false, true, false, false, false},
      {"./a", false, false, true, true, false},   {"a/./b", false, false, true, false, false},
      {"a/../b", false, false, false, false, true}, {"//./x", true, true, true, true, false},
  };
  for (const auto& c : shapes) {
    const core::RelParts p = core::rel_parts(c.path);
    EXPECT_EQ(p.absolute, c.absolute) << c.path;
    EXPECT_EQ(p.empty, c.empty) << c.path;
    EXPECT_EQ(p.dot, c.dot) << c.path;
    EXPECT_EQ(p.leading_dot, c.leading_dot) << c.path;
    EXPECT_EQ(p.dotdot, c.dotdot) << c.path;
  }
}

TEST(Arena, ViewsSurviveMovesAndGrowth) {
  core::StringArena arena;
  std::vector<std::string_view> views;
  // Earlier views are held while the arena grows, so growth must not relocate bytes that were
  // already handed out.
  for (int i = 0; i < 20000; ++i) views.push_back(arena.store("path/number/" + std::to_string(i)));
  const std::string big(100000, 'x');
  const std::string_view big_view = arena.adopt(big);
  // The move has to pass on the storage itself; copying the bytes to a new place would leave every
  // view dangling.
  core::StringArena moved = std::move(arena);
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(views[i], "path/number/" + std::to_string(i));
  EXPECT_EQ(big_view, big);
}

TEST(Process, CapturesBothStreamsAndTheStatus) {
  struct Case {
    std::string script;
    int status;
    std::size_t out_size, err_size;
  };
  // The status is the exit code, or -1 when a signal ended the child. Sizes include the newline,
  // so echo out gives 4 bytes.
  const std::vector<Case> cases = {
      {"echo out; echo err >&2; exit 3", 3, 4, 4},
      {"cat", 0, 0, 0},  // standard input is empty
      {"kill -9 $$", -1, 0, 0},
      // More than a pipe holds on both streams at once: drained together, no deadlock.
      {"head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2", 0, 300000, 200000},
  };
  for (const auto& c : cases) {
    auto r = core::run_captured({"sh", "-c", c.script});
    ASSERT_TRUE(r) << c.script;
    EXPECT_EQ(r->status, c.status) << c.script;
    EXPECT_EQ(r->out.size(), c.out_size) << c.script;
    EXPECT_EQ(r->err.size(), c.err_size) << c.script;
  }
  // A program that can't be started is an error of the call itself, not a result with a special
  // status.
  auto missing = core::run_captured({"/nonexistent/program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_error(), ENOENT);
}

TEST(Process, AStartedChildIsCollectedOnceOrReapedWhenDropped) {
  {
    auto child = core::start_captured({"sh", "-c", "echo later"});
    ASSERT_TRUE(child);
    auto first = child->wait();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->out, "later\n");
    // The first wait takes the result, so a second one has to fail instead of blocking or
    // repeating it.
    EXPECT_FALSE(child->wait());
  }
  {
    // Nobody reads this output, which is more than a pipe usually holds, so the child may be stuck
    // writing; dropping it can't simply wait for it to exit.
    auto dropped = core::start_captured({"sh", "-c", "head -c 300000 /dev/zero"});
    ASSERT_TRUE(dropped);
  }
  // Nothing is left to reap: no zombie, no running child.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  // ECHILD means the test process has no children at all, so this also fails if an earlier test
  // left one behind.
  EXPECT_EQ(errno, ECHILD);
}

// Children started from many threads at once see only the descriptors the
// test process had anyway, never another child's pipe: one that did would
// keep that pipe open, and its reader would wait for the wrong child.
TEST(Process, ChildrenStartedTogetherInheritNoPipe) {
  // The script tries each descriptor from 3 to 60 as input and then as output, and prints the
  // numbers that are open.
  const std::string list_fds =
      "for fd in $(seq 3 60); do if { true <&$fd; } 2>/dev/null || { true >&$fd; } 2>/dev/null; then "
      "printf '%s ' $fd; fi; done";
  // Taken before any thread starts, so it lists what every child sees regardless of the others,
  // including descriptors inherited from the test runner.
  auto baseline = core::run_captured({"sh", "-c", list_fds});
  ASSERT_TRUE(baseline);
  constexpr int kThreads = 8, kEach = 40;
  // Sized up front so that threads write without a lock: each has its own 40 slots, and thread 2
  // at round 5 fills slot 85.
  std::vector<std::string> seen(kThreads * kEach);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto r = core::run_captured({"sh", "-c", list_fds});
        // A failed start is stored as text that can't match a list of numbers, so it shows up in
        // the comparison after the join.
        seen[t * kEach + i] = r ? r->out : "failed: " + r.error().message();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, baseline->out);
}

}  // namespace
