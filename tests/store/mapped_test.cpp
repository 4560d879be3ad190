/*
 * Checks that mapping a file gives its exact bytes, that ownership moves with the object, and how
 * failures are reported. Each test works in its own temporary directory. The last one replaces a
 * file while an earlier mapping of it is still held.
 */
#include "store/mapped.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "store/writer.h"
#include "support/process.h"

namespace {

std::string text(std::span<const std::uint8_t> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

TEST(MappedFile, MapsWholeFilesAndEmptyOnes) {
  testsupport::TempDir tmp;
  testsupport::write_file(tmp / "f", std::string("VGP3\x04\0\0\0payload", 15));
  testsupport::write_file(tmp / "empty", "");
  auto m = store::MappedFile::map(tmp / "f");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(text(m->bytes()), std::string("VGP3\x04\0\0\0payload", 15));
  // mmap refuses a length of 0, so an empty file has to succeed without a real mapping.
  auto e = store::MappedFile::map(tmp / "empty");
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_TRUE(e->bytes().empty());

  // Moving hands the mapping over; the moved-from object owns nothing.
  store::MappedFile moved = std::move(*m);
  EXPECT_TRUE(m->bytes().empty());
  EXPECT_EQ(moved.bytes().size(), 15u);
  moved = std::move(*e);
  EXPECT_TRUE(moved.bytes().empty());
}

TEST(MappedFile, Errors) {
  testsupport::TempDir tmp;
  // Opening fails: the plain system error, nothing added.
  auto missing = store::MappedFile::map(tmp / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory");
  EXPECT_EQ(missing.error().os_error(), ENOENT);
  // Opening works but mapping does not.
  ASSERT_EQ(::mkdir((tmp / "dir").c_str(), 0777), 0);
  // A directory can be opened for reading but not mapped, so this reaches the later failure, which
  // puts a context line before the system error.
  auto dir = store::MappedFile::map(tmp / "dir");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().chain().size(), 2u);
  EXPECT_EQ(dir.error().chain().front(), "mmap " + (tmp / "dir"));
}

TEST(MappedFile, KeepsOldContentWhenTheFileIsReplaced) {
  testsupport::TempDir tmp;
  const std::string path = tmp / "index.bin";
  ASSERT_TRUE(store::write_atomic(path, "old content"));
  auto old_map = store::MappedFile::map(path);
  ASSERT_TRUE(old_map);
  ASSERT_TRUE(store::write_atomic(path, "the new content"));
  // A mapping stays with the file it was made from, not with the path, so a reader sees the new
  // bytes after mapping again.
  EXPECT_EQ(text(old_map->bytes()), "old content");
  auto new_map = store::MappedFile::map(path);
  ASSERT_TRUE(new_map);
  EXPECT_EQ(text(new_map->bytes()), "the new content");
}

}  // namespace
