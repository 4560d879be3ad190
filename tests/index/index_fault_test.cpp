// Loading an index directory while another process replaces it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "index/search_index.h"
#include "store/fixtures.h"
#include "store/writer.h"
#include "support/process.h"

namespace {

using storetest::Generation;
using storetest::spawn;
using storetest::wait_for;

// A writer stopped between renaming its new index.bin and its new
// postings.bin and metadata.json leaves, for that moment, a directory whose
// files belong to two generations. A load must not combine them (the new
// table's offsets into the old lists would give wrong or no files): it waits
// for the writer and returns the new generation whole.
TEST(LoadWhileReplaced, NeverCombinesTwoGenerations) {
  testsupport::TempDir tmp;
  const std::string dir = tmp / "idx";
  const Generation before(1, 300, 40);
  const Generation after(2, 200, 90);
  ASSERT_TRUE(before.write(dir));
  testsupport::write_file(tmp / "new.index", after.index_bin());
  testsupport::write_file(tmp / "new.postings", after.postings_bin());
  testsupport::write_file(tmp / "new.metadata", after.metadata_json());

  int renamed[2];
  ASSERT_EQ(::pipe(renamed), 0);
  const pid_t writer = spawn([&] {
    ::close(renamed[0]);
    auto lock = store::WriteLock::acquire(dir);
    if (!lock) return 1;
    lock->mark_installing(true);
    if (std::rename((tmp / "new.index").c_str(), (dir + "/index.bin").c_str()) != 0) return 2;
    if (::write(renamed[1], "x", 1) != 1) return 3;
    ::usleep(300'000);  // the reader meets the mixed directory meanwhile
    if (std::rename((tmp / "new.postings").c_str(), (dir + "/postings.bin").c_str()) != 0) return 4;
    if (std::rename((tmp / "new.metadata").c_str(), (dir + "/metadata.json").c_str()) != 0) return 5;
    lock->mark_installing(false);
    lock->release();
    return 0;
  });
  ::close(renamed[1]);
  char c;
  ASSERT_EQ(::read(renamed[0], &c, 1), 1);
  ::close(renamed[0]);

  auto ix = idx::SearchIndex::load(dir);
  EXPECT_EQ(wait_for(writer), 0);
  ASSERT_TRUE(ix) << ix.error().message();
  ASSERT_EQ(ix->files.size(), after.files().size());
  for (std::size_t i = 0; i < ix->files.size(); ++i) EXPECT_EQ(ix->files[i], after.files()[i]);
  for (std::size_t t = 0; t < after.lists().size(); ++t) {
    EXPECT_EQ(ix->postings().ids_of(after.lists()[t].trigram), after.ids()[t]) << t;
  }
}

// Holding the lock while writing temporary files is not renaming: a reader
// does not wait for such a writer, however long it takes.
TEST(LoadWhileReplaced, DoesNotWaitForAWriterThatIsNotRenaming) {
  testsupport::TempDir tmp;
  const std::string dir = tmp / "idx";
  const Generation gen(1, 50, 20);
  ASSERT_TRUE(gen.write(dir));
  int held[2];
  int done[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t writer = spawn([&] {
    auto lock = store::WriteLock::acquire(dir);
    if (!lock || ::write(held[1], "x", 1) != 1) return 1;
    char c;
    return ::read(done[0], &c, 1) == 1 ? 0 : 2;
  });
  char c;
  ASSERT_EQ(::read(held[0], &c, 1), 1);
  EXPECT_FALSE(store::install_in_progress(dir));
  auto ix = idx::SearchIndex::load(dir);
  ASSERT_EQ(::write(done[1], "x", 1), 1);
  EXPECT_EQ(wait_for(writer), 0);
  ASSERT_TRUE(ix) << ix.error().message();
  EXPECT_EQ(ix->files.size(), gen.files().size());
  for (int fd : {held[0], held[1], done[0], done[1]}) ::close(fd);
}

}  // namespace
