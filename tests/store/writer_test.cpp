#include "store/writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/file.h"
#include "store/mapped.h"
#include "store/metadata.h"
#include "support/process.h"
#include "fixtures.h"

namespace {

using storetest::Generation;
using storetest::holds;
using storetest::kIndexFiles;
using storetest::list_dir;
using testsupport::read_file;

mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::span<const std::uint8_t> bytes(const store::MappedFile& m) { return m.bytes(); }

TEST(Writer, WritesTheThreeFilesThatReadBack) {
  testsupport::TempDir tmp;
  const Generation empty(2, 0, 0);
  const Generation gen(3, 500, 300);
  for (const Generation* g : {&empty, &gen}) {
    const std::string dir = tmp / fmt::format("a/b/{}", g->root().substr(5));
    const std::uint64_t seq = store::detail::next_temp_sequence();
    auto layout = g->write(dir);
    ASSERT_TRUE(layout) << layout.error().message();
    // One temporary name per file, and nothing left behind but the three files.
    EXPECT_EQ(store::detail::next_temp_sequence(), seq + 3);
    EXPECT_EQ(list_dir(dir), kIndexFiles);
    EXPECT_EQ(layout->dir, dir);
    EXPECT_EQ(layout->index_path, dir + "/index.bin");
    EXPECT_EQ(layout->postings_path, dir + "/postings.bin");
    EXPECT_EQ(layout->metadata_path, dir + "/metadata.json");
    EXPECT_TRUE(holds(layout->index_path, g->index_bin()));
    EXPECT_TRUE(holds(layout->postings_path, g->postings_bin()));
    EXPECT_TRUE(holds(layout->metadata_path, g->metadata_json()));
    EXPECT_EQ(layout->total_bytes(),
              g->index_bin().size() + g->postings_bin().size() + g->metadata_json().size());

    // Read back the way a search does: mapped, validated, looked up in place.
    auto index = store::MappedFile::map(layout->index_path);
    auto postings = store::MappedFile::map(layout->postings_path);
    ASSERT_TRUE(index && postings);
    ASSERT_TRUE(store::validate_index(bytes(*index)));
    ASSERT_TRUE(store::validate_postings(bytes(*postings)));
    EXPECT_EQ(store::entry_count(bytes(*index)), g->lists().size());
    for (std::size_t i = 0; i < g->lists().size(); ++i) {
      const auto e = store::find_entry(bytes(*index), g->lists()[i].trigram);
      ASSERT_TRUE(e);
      std::vector<std::uint32_t> ids;
      store::decode_postings(bytes(*postings), e->count, e->offset, ids);
      ASSERT_EQ(ids, g->ids()[i]);
    }
    auto md = store::parse_metadata(read_file(layout->metadata_path));
    ASSERT_TRUE(md);
    EXPECT_EQ(md->root, g->root());
    EXPECT_EQ(md->git_revision, g->rev());
    EXPECT_EQ(md->files, g->files());
  }
  EXPECT_EQ(read_file(tmp / "a/b/2/index.bin").size(), 16u);
  // What follows the last list is never reached by a lookup.
  EXPECT_TRUE(read_file(tmp / "a/b/2/postings.bin").starts_with(empty.plain_postings_bin()));
  EXPECT_TRUE(read_file(tmp / "a/b/3/postings.bin").starts_with(gen.plain_postings_bin()));
}

TEST(Writer, LayoutTouchesNothingAndCountsWhatExists) {
  testsupport::TempDir tmp;
  const auto layout = store::DiskLayout::of(tmp / "idx");
  EXPECT_EQ(layout.total_bytes(), 0u);
  EXPECT_FALSE(std::filesystem::exists(tmp / "idx"));
  testsupport::write_file(layout.index_path, std::string(16, 'i'));
  testsupport::write_file(layout.postings_path, std::string(9, 'p'));
  EXPECT_EQ(layout.total_bytes(), 25u);
  // Symbolic links are followed.
  testsupport::write_file(tmp / "elsewhere.json", "{}");
  ASSERT_EQ(::symlink((tmp / "elsewhere.json").c_str(), layout.metadata_path.c_str()), 0);
  EXPECT_EQ(layout.total_bytes(), 27u);
  EXPECT_EQ(store::DiskLayout::of("rel/").index_path, "rel/index.bin");
}

TEST(Writer, CreatesWithPermissionBitsBeforeTheUmask) {
  testsupport::TempDir tmp;
  const mode_t old = ::umask(0);
  const Generation gen(1, 3, 3);
  auto layout = gen.write(tmp / "new/idx");
  ::umask(old);
  ASSERT_TRUE(layout);
  EXPECT_EQ(mode_of(tmp / "new"), 0777u);
  EXPECT_EQ(mode_of(tmp / "new/idx"), 0777u);
  for (const auto& name : kIndexFiles) EXPECT_EQ(mode_of(tmp / "new/idx/" + name), 0666u) << name;
}

// A directory squatting on the temporary name of the k-th file of the next
// write makes that file fail: this shows the names, their order, and that a
// failure at any of the three leaves the old index whole (no new index.bin
// beside an old postings.bin) and no temporary file of ours.
TEST(Writer, FailureHalfWayKeepsTheOldIndexWhole) {
  const char* names[] = {"index.bin", "postings.bin", "metadata.json"};
  for (int k = 0; k < 3; ++k) {
    testsupport::TempDir tmp;
    const std::string dir = tmp / "idx";
    const Generation before(1, 40, 20);
    const Generation after(2, 50, 30);
    ASSERT_TRUE(before.write(dir));
    const std::string squat = fmt::format("{}/.{}.{}.{}.tmp", dir, names[k], ::getpid(), store::detail::next_temp_sequence() + static_cast<unsigned>(k));
    ASSERT_EQ(::mkdir(squat.c_str(), 0777), 0);

    auto r = after.write(dir);
    ASSERT_FALSE(r) << k;
    EXPECT_EQ(r.error().message(), "writing " + squat + ": Is a directory");
    EXPECT_TRUE(holds(dir + "/index.bin", before.index_bin())) << k;
    EXPECT_TRUE(holds(dir + "/postings.bin", before.postings_bin())) << k;
    EXPECT_TRUE(holds(dir + "/metadata.json", before.metadata_json())) << k;
    // The lock is released on failure; the only stray entry is our squatter.
    auto left = list_dir(dir);
    std::erase(left, squat.substr(dir.size() + 1));
    EXPECT_EQ(left, kIndexFiles) << k;
  }
}

TEST(Writer, ErrorContexts) {
  testsupport::TempDir tmp;
  const Generation gen(1, 2, 2);

  // creating: a path component is a regular file (fails for root too).
  testsupport::write_file(tmp / "file", "x");
  auto created = gen.write(tmp / "file/idx");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), "creating " + (tmp / "file/idx") + ": Not a directory");

  // locking: the lock file's path is too long to create, the directory is not.
  std::string deep = tmp.path();
  while (deep.size() < 4090) deep += "/" + std::string(std::min<std::size_t>(200, 4090 - deep.size()), 'd');
  auto locked = gen.write(deep);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message(), "locking " + deep + ": File name too long");

  // replacing: the target is a directory that cannot be removed; the
  // temporary file does not stay behind.
  testsupport::write_file(tmp / "r/target/inside", "x");
  auto replaced = store::write_atomic(tmp / "r/target", "new");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message(), "replacing " + (tmp / "r/target") + ": Is a directory");
  EXPECT_EQ(list_dir(tmp / "r"), std::vector<std::string>{"target"});

  // installing: a target name that is not UTF-8 gives the temporary name
  // "index", and the target is too long a name to rename to.
  const std::string bad_name(300, '\xff');
  const std::uint64_t seq = store::detail::next_temp_sequence();
  ASSERT_EQ(::mkdir((tmp / "i").c_str(), 0777), 0);
  auto installed = store::write_atomic(tmp / "i/" + bad_name, "new");
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message(), "installing " + core::display_path(tmp / "i/" + bad_name) + ": File name too long");
  EXPECT_TRUE(list_dir(tmp / "i").empty());
  // The name was ".index.{pid}.{seq}.tmp": squatting on it shows that.
  ASSERT_EQ(::mkdir(fmt::format("{}/.index.{}.{}.tmp", tmp / "i", ::getpid(), seq + 1).c_str(), 0777), 0);
  auto squatted = store::write_atomic(tmp / "i/" + bad_name, "new");
  ASSERT_FALSE(squatted);
  EXPECT_EQ(squatted.error().message(), fmt::format("writing {}/.index.{}.{}.tmp: Is a directory", tmp / "i", ::getpid(), seq + 1));

  // A write_atomic that succeeds replaces a file in place of the old one.
  testsupport::write_file(tmp / "plain", "old");
  ASSERT_TRUE(store::write_atomic(tmp / "plain", "new"));
  EXPECT_TRUE(holds(tmp / "plain", "new"));
}

TEST(Writer, RefusesListsOutOfOrder) {
  testsupport::TempDir tmp;
  const std::vector<store::PostingList> lists = {{0x616263, 1, "\x00"}, {0x616263, 1, "\x01"}};
  auto r = store::write(tmp / "idx", "/r", std::nullopt, {}, lists);
  ASSERT_FALSE(r);
  EXPECT_FALSE(std::filesystem::exists(tmp / "idx"));
}

}  // namespace

namespace {

// A writer, once it holds the lock, removes the temporary files earlier
// writers left (their names' form exactly) and the half-made lock files of
// dead processes, and nothing else.
TEST(Writer, RemovesWhatEarlierWritersLeftAndNothingElse) {
  testsupport::TempDir tmp;
  const std::string dir = tmp / "idx";
  const pid_t dead = storetest::spawn([] { return 0; });
  storetest::wait_for(dead);
  const std::vector<std::string> leftovers = {".index.bin.4242.0.tmp", ".postings.bin.4242.1.tmp",
                                              ".metadata.json.7.123456789.tmp", fmt::format(".write.lock.{}.tmp", dead)};
  const std::vector<std::string> others = {".index.bin.42x.0.tmp", ".index.bin.1.tmp",  ".index.bin..1.tmp",
                                           ".other.bin.1.2.tmp",   "index.bin.1.2.tmp", ".index.bin.1.2.tmp.keep",
                                           ".write.lock.1.2.tmp",  fmt::format(".write.lock.{}.tmp", ::getppid())};
  for (const auto& name : leftovers) testsupport::write_file(dir + "/" + name, "x");
  for (const auto& name : others) testsupport::write_file(dir + "/" + name, "x");
  ASSERT_TRUE(Generation(1, 5, 5).write(dir));
  std::vector<std::string> want = kIndexFiles;
  want.insert(want.end(), others.begin(), others.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(list_dir(dir), want);
}

}  // namespace
