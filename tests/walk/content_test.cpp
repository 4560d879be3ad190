#include "walk/content.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "support/process.h"

namespace {

using testsupport::TempDir;
using testsupport::write_file;

TEST(LooksBinary, OnlyANulInTheFirstReadCounts) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string content;
    bool binary;
  };
  std::string nul_at_8192(8192, 'a');
  nul_at_8192 += '\0';
  std::string nul_at_8191(8191, 'a');
  nul_at_8191 += '\0';
  const std::vector<Case> cases = {
      {"empty", "", false},
      {"text", "hello\n", false},
      {"nul0", std::string("\0abc", 4), true},
      {"nul8191", nul_at_8191, true},
      {"nul8192", nul_at_8192, false},
      {"latin1", "caf\xE9\n", false},
      {"control", "\x01\x02\x7F", false},
      // ripgrep transcodes UTF-16 (by its byte order mark) and then looks for NUL.
      {"utf16le", std::string("\xFF\xFEh\0i\0", 6), false},
      {"utf16be", std::string("\xFE\xFF\0h\0i", 6), false},
      {"utf16le_nul_unit", std::string("\xFF\xFEh\0\0\0", 6), true},
      {"utf16be_nul_unit", std::string("\xFE\xFF\0h\0\0", 6), true},
      {"utf16le_unaligned_zeros", std::string("\xFF\xFE\x41\0\0\x42", 6), false},
      {"utf16le_odd_end", std::string("\xFF\xFEh\0i", 5), false},
  };
  for (const auto& c : cases) {
    write_file(dir / c.name, c.content);
    EXPECT_EQ(walk::looks_binary(dir / c.name), c.binary) << c.name;
  }
  EXPECT_TRUE(walk::looks_binary(dir / "missing"));
  EXPECT_TRUE(walk::looks_binary(dir.path()));  // a directory cannot be read
}

TEST(ReadText, WholeFileWithItsEncodingVerdict) {
  TempDir dir;
  write_file(dir / "bom.txt", "\xEF\xBB\xBFhi\r\n");
  auto bom = walk::read_text(dir / "bom.txt");
  ASSERT_TRUE(bom);
  EXPECT_EQ(bom->bytes, "\xEF\xBB\xBFhi\r\n");  // byte-order mark and CR kept
  EXPECT_TRUE(bom->utf8);

  std::string late_bad(100000, 'a');
  late_bad += "\xE9";
  write_file(dir / "latin1.txt", late_bad);
  auto latin1 = walk::read_text(dir / "latin1.txt");
  ASSERT_TRUE(latin1);
  EXPECT_FALSE(latin1->utf8);
  EXPECT_EQ(latin1->bytes, late_bad);

  auto missing = walk::read_text(dir / "gone.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "reading " + (dir / "gone.txt") + ": No such file or directory");
  EXPECT_EQ(missing.error().os_error(), ENOENT);

  write_file(dir / "empty.txt", "");
  EXPECT_EQ(walk::read_text(dir / "empty.txt").value().bytes, "");
}

// UTF-16 is read as ripgrep searches it: transcoded to UTF-8 the WHATWG way.
TEST(ReadText, Utf16IsTranscoded) {
  TempDir dir;
  struct Case {
    std::string name, content, want;
  };
  const std::vector<Case> cases = {
      // h i U+1F600 (a surrogate pair), a lone lead surrogate, x, a last odd byte
      {"le.txt", std::string("\xFF\xFEh\0i\0\x3D\xD8\x00\xDE\x00\xD8x\0\x41", 15),
       "hi\xF0\x9F\x98\x80\xEF\xBF\xBDx\xEF\xBF\xBD"},
      // a lone trail surrogate, then U+00E9 and U+4E2D, CR LF kept
      {"be.txt", std::string("\xFE\xFF\xDC\x00\x00\xE9\x4E\x2D\0\r\0\n", 12),
       "\xEF\xBF\xBD\xC3\xA9\xE4\xB8\xAD\r\n"},
      {"mark_only.txt", "\xFF\xFE", ""},
  };
  walk::FileText reused;
  for (const auto& c : cases) {
    write_file(dir / c.name, c.content);
    auto text = walk::read_text(dir / c.name);
    ASSERT_TRUE(text) << c.name;
    EXPECT_EQ(text->bytes, c.want) << c.name;
    EXPECT_TRUE(text->transcoded) << c.name;
    EXPECT_FALSE(text->utf8) << c.name;  // ripgrep's transcoder decides what it prints
    ASSERT_TRUE(walk::read_text_into(dir / c.name, 3, reused)) << c.name;
    EXPECT_EQ(reused.bytes, c.want) << c.name;
    EXPECT_TRUE(reused.transcoded) << c.name;
  }
  write_file(dir / "plain.txt", "plain");
  ASSERT_TRUE(walk::read_text_into(dir / "plain.txt", 3, reused));
  EXPECT_FALSE(reused.transcoded);
  EXPECT_TRUE(reused.utf8);
}

// The reused buffer must hold exactly the file, whatever the size hint says.
TEST(ReadText, IntoAReusedBufferWithAnyHint) {
  TempDir dir;
  const std::string big(300000, 'b');
  write_file(dir / "big.txt", big);
  write_file(dir / "small.txt", "small\n");
  write_file(dir / "empty.txt", "");
  write_file(dir / "latin1.txt", "caf\xE9");
  walk::FileText text;
  struct Case {
    std::string name;
    std::size_t hint;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"big.txt", big.size(), big}, {"small.txt", 6, "small\n"},   {"big.txt", 10, big},
      {"small.txt", 1 << 20, "small\n"}, {"empty.txt", 0, ""},      {"big.txt", 0, big},
      {"empty.txt", 99, ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(walk::read_text_into(dir / c.name, c.hint, text)) << c.name;
    EXPECT_EQ(text.bytes, c.want) << c.name << " hint " << c.hint;
    EXPECT_TRUE(text.utf8);
  }
  ASSERT_TRUE(walk::read_text_into(dir / "latin1.txt", 4, text));
  EXPECT_FALSE(text.utf8);
  auto gone = walk::read_text_into(dir / "gone.txt", 4, text);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "reading " + (dir / "gone.txt") + ": No such file or directory");
}

TEST(FileView, MapsLargeFilesAndReadsTheRest) {
  TempDir dir;
  const std::string large(walk::FileView::kMapAtLeast + 5, 'L');
  write_file(dir / "large.txt", large);
  write_file(dir / "small.txt", "small\n");
  write_file(dir / "utf16.txt", std::string("\xFF\xFEh\0i\0", 6) + std::string(walk::FileView::kMapAtLeast, '\0'));
  struct Case {
    std::string name;
    std::size_t hint;
    bool map, mapped, transcoded;
    std::size_t size;
  };
  const std::vector<Case> cases = {
      {"large.txt", large.size(), true, true, false, large.size()},
      {"large.txt", large.size(), false, false, false, large.size()},
      {"large.txt", 10, true, false, false, large.size()},  // the recorded size decides
      {"small.txt", walk::FileView::kMapAtLeast, true, false, false, 6},  // and then the file's own
      {"utf16.txt", walk::FileView::kMapAtLeast + 6, true, true, true, 2 + walk::FileView::kMapAtLeast / 2},
      {"utf16.txt", walk::FileView::kMapAtLeast + 6, false, false, true, 2 + walk::FileView::kMapAtLeast / 2},
  };
  walk::FileView view;
  for (const auto& c : cases) {
    ASSERT_TRUE(view.open(dir / c.name, c.hint, c.map)) << c.name;
    EXPECT_EQ(view.mapped(), c.mapped) << c.name;
    EXPECT_EQ(view.transcoded(), c.transcoded) << c.name;
    EXPECT_EQ(view.bytes().size(), c.size) << c.name;
    EXPECT_FALSE(view.torn());
  }
  ASSERT_TRUE(view.open(dir / "large.txt", large.size()));
  EXPECT_EQ(view.bytes(), large);
  // A second view on the same thread reads instead of mapping.
  walk::FileView other;
  ASSERT_TRUE(other.open(dir / "large.txt", large.size()));
  EXPECT_FALSE(other.mapped());
  EXPECT_EQ(other.bytes(), large);
  auto gone = view.open(dir / "gone.txt", large.size());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "reading " + (dir / "gone.txt") + ": No such file or directory");
  EXPECT_TRUE(view.bytes().empty());
}

// A mapped file cut short while it is read: the pages past its new end read
// as zeros instead of ending the process, and the view says it is torn.
TEST(FileView, AFileThatShrinksWhileMappedIsTornNotFatal) {
  TempDir dir;
  const std::size_t size = 4 * walk::FileView::kMapAtLeast;
  write_file(dir / "big.txt", std::string(size, 'x'));
  walk::FileView view;
  ASSERT_TRUE(view.open(dir / "big.txt", size));
  ASSERT_TRUE(view.mapped());
  ASSERT_EQ(::truncate((dir / "big.txt").c_str(), 100), 0);
  const std::string_view bytes = view.bytes();
  EXPECT_EQ(bytes[50], 'x');
  EXPECT_FALSE(view.torn());  // still inside the file
  EXPECT_EQ(bytes[size - 1], '\0');
  EXPECT_TRUE(view.torn());
  EXPECT_EQ(std::count(bytes.begin() + 3 * 4096, bytes.end(), 'x'), 0);
  // Read again as a copy, the file is what it is now.
  ASSERT_TRUE(view.open(dir / "big.txt", size, false));
  EXPECT_FALSE(view.torn());
  EXPECT_EQ(view.bytes(), std::string(100, 'x'));
  // Later mappings are watched afresh.
  write_file(dir / "big.txt", std::string(size, 'y'));
  ASSERT_TRUE(view.open(dir / "big.txt", size));
  EXPECT_EQ(view.bytes()[size - 1], 'y');
  EXPECT_FALSE(view.torn());
}

TEST(ReadText, UnreadableFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads files without read permission";
  TempDir dir;
  write_file(dir / "secret.txt", "x");
  chmod((dir / "secret.txt").c_str(), 0);
  EXPECT_TRUE(walk::looks_binary(dir / "secret.txt"));
  auto r = walk::read_text(dir / "secret.txt");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain().front(), "reading " + (dir / "secret.txt"));
}

}  // namespace
