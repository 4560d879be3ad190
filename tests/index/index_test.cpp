#include "index/search_index.h"

#include <cmath>
#include <random>
#include <set>

#include "index/contents.h"
#include "index/postings_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/file.h"
#include "support/process.h"
#include "support/workspace.h"
#include "trigram/trigram.h"

namespace {

using idx::SearchIndex;
using testsupport::TempDir;
using testsupport::write_file;
using testsupport::write_tree;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

trigram::Trigram tri(const char* s) { return trigram::extract_from_bytes(s).at(0); }

// Every trigram's ids, as the index reports them.
std::map<trigram::Trigram, std::vector<std::uint32_t>> all_postings(const SearchIndex& ix) {
  std::map<trigram::Trigram, std::vector<std::uint32_t>> out;
  for (std::uint32_t slot = 0; slot < trigram::kSlotCount; ++slot) {
    const auto t = trigram::trigram_of(slot);
    if (!trigram::is_word_byte(static_cast<unsigned char>(t >> 16)) || !trigram::is_word_byte(static_cast<unsigned char>(t >> 8)) ||
        !trigram::is_word_byte(static_cast<unsigned char>(t))) {
      continue;
    }
    auto ids = ix.postings().ids_of(t);
    if (!ids.empty()) out[t] = std::move(ids);
  }
  return out;
}

TEST(Build, RoundTripThroughDisk) {
  TempDir ws, out;
  write_tree(ws.path(), {{"a.txt", "Foo bar\n"},
                         {"b/c.txt", "FOO qux_value\n"},
                         {"latin1.txt", "caf\xE9 foo\n"},
                         {"short.txt", "ab cd\n"},
                         {"empty.txt", ""}});
  auto built = SearchIndex::build(ws.path());
  ASSERT_TRUE(built) << built.error().message();
  ASSERT_EQ(built->files.size(), 4u);  // the empty file is not listed
  EXPECT_EQ(built->files[0].rel, "a.txt");
  EXPECT_EQ(built->files[1].rel, "b/c.txt");
  EXPECT_EQ(built->files[2].rel, "latin1.txt");
  EXPECT_FALSE(built->git_revision);
  // Case folded; text that is not UTF-8 is indexed too; a file without
  // words of three bytes has no postings.
  EXPECT_EQ(built->postings().ids_of(tri("foo")), (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(built->postings().ids_of(tri("caf")), (std::vector<std::uint32_t>{2}));
  EXPECT_FALSE(built->postings().count_of(tri("FOO")));
  const auto before = all_postings(*built);
  for (const auto& [t, ids] : before) {
    for (auto id : ids) EXPECT_NE(id, 3u);
  }

  auto layout = built->write(out / "ix");
  ASSERT_TRUE(layout) << layout.error().message();
  auto loaded = SearchIndex::load(out / "ix");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_FALSE(loaded->postings().is_owned());
  EXPECT_EQ(loaded->root, ws.path());
  ASSERT_EQ(loaded->files.size(), built->files.size());
  for (std::size_t i = 0; i < built->files.size(); ++i) EXPECT_EQ(loaded->files[i], built->files[i]);
  EXPECT_EQ(all_postings(*loaded), before);
  EXPECT_EQ(loaded->postings().trigram_count(), built->postings().trigram_count());

  auto again = loaded->write(out / "other");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "refusing to rewrite a disk index from itself");
  EXPECT_FALSE(std::filesystem::exists(out / "other"));
}

TEST(Build, ProgressLinesOnTheErrorStream) {
  TempDir ws, home;
  std::map<std::string, std::string> files;
  for (int i = 0; i < 1200; ++i) files[fmt::format("f{:04}.txt", i)] = "word\n";
  write_tree(ws.path(), files);
  auto r = testsupport::run_velgrep({"index", "--root", ws.path(), "--index", ws / ".velmora/ix"},
                                    testsupport::isolated_env(home.path()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "indexing 500/1200\nindexing 1000/1200\nindexing 1200/1200\n");
}

// Flushing in small batches must give the lists of one big batch.
TEST(PostingsBuilder, BatchesDoNotChangeTheLists) {
  std::mt19937 rng(3);
  std::vector<std::vector<std::uint32_t>> files(300);
  for (auto& f : files) {
    std::set<std::uint32_t> slots;
    for (int i = 0; i < 40; ++i) slots.insert(trigram::slot_of(tri("abc")) + static_cast<std::uint32_t>(rng()) % 5000);
    f.assign(slots.begin(), slots.end());
    std::shuffle(f.begin(), f.end(), rng);
  }
  idx::PostingsBuilder one, small(7);
  for (std::uint32_t id = 0; id < files.size(); ++id) {
    one.add(id, files[id]);
    small.add(id, files[id]);
  }
  const auto a = std::move(one).finish();
  const auto b = std::move(small).finish();
  ASSERT_EQ(a.trigrams, b.trigrams);
  for (std::size_t s = 0; s < a.lists.size(); ++s) {
    ASSERT_EQ(a.lists[s].encoded, b.lists[s].encoded) << s;
    ASSERT_EQ(a.lists[s].count, b.lists[s].count) << s;
  }
}

// A contract, checked where assertions are on (debug and sanitizer builds).
TEST(PostingsBuilderDeathTest, IdsMustAscend) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are off in this build";
#else
  const std::vector<std::uint32_t> slots = {trigram::slot_of(tri("abc"))};
  for (const std::uint32_t second : {5u, 4u}) {
    EXPECT_DEATH(
        {
          idx::PostingsBuilder b;
          b.add(5, slots);
          b.add(second, slots);
        },
        "id > \\*last_id_")
        << second;
  }
#endif
}

// The parallel content pass gives the single thread's lists for every number
// of workers and every batch size: batches of one file, of a few files, and
// one batch for everything; with files that cannot be read among them.
TEST(IndexContents, ListsDoNotDependOnWorkersOrBatches) {
  TempDir ws;
  std::mt19937 rng(11);
  const std::vector<std::string> words = {"alpha", "Beta", "gamma_ray", "delta9", "EPSILON", "zeta", "eta", "theta"};
  std::vector<walk::SourceFile> sources;
  for (int i = 0; i < 400; ++i) {
    const std::string rel = "f" + std::to_string(1000 + i) + ".txt";
    std::string text;
    const int n = static_cast<int>(rng() % 200);
    for (int k = 0; k < n; ++k) text += words[rng() % words.size()] + std::to_string(rng() % 50) + " ";
    if (i % 37 != 5) write_file(ws / rel, text);  // the others are missing: not readable
    sources.push_back({ws / rel, rel, 0, text.size() + 1});
  }
  core::WorkerPool single(1);
  const auto reference = idx::index_contents(sources, single);
  ASSERT_GT(reference.trigrams, 100u);
  for (const unsigned workers : {2u, 3u, 16u}) {
    for (const idx::ContentBatch batch : {idx::ContentBatch{1, 1}, idx::ContentBatch{1 << 12, 5}, idx::ContentBatch{}}) {
      core::WorkerPool pool(workers);
      const auto got = idx::index_contents(sources, pool, batch);
      ASSERT_EQ(got.trigrams, reference.trigrams) << workers << " " << batch.files;
      for (std::size_t s = 0; s < got.lists.size(); ++s) {
        ASSERT_EQ(got.lists[s].encoded, reference.lists[s].encoded) << workers << " " << batch.files << " " << s;
        ASSERT_EQ(got.lists[s].count, reference.lists[s].count);
      }
    }
  }
}

TEST(Load, Failures) {
  TempDir ws, out;
  write_tree(ws.path(), {{"a.txt", "hello\n"}});
  auto built = SearchIndex::build(ws.path());
  ASSERT_TRUE(built);
  ASSERT_TRUE(built->write(out / "good"));
  const std::string good = out / "good";

  const auto copy_to = [&](const std::string& name) {
    std::filesystem::copy(good, out / name, std::filesystem::copy_options::recursive);
    return out / name;
  };
  const std::string two = copy_to("two");
  std::filesystem::remove(two + "/metadata.json");
  const std::string dir_bin = copy_to("dirbin");
  std::filesystem::remove(dir_bin + "/index.bin");
  std::filesystem::create_directory(dir_bin + "/index.bin");
  const std::string empty_bin = copy_to("emptybin");
  write_file(empty_bin + "/index.bin", "");
  // The version is not looked at in a file of the plain format; in one of
  // ours, any change to the text is damage.
  const auto set_version_9 = [&](const std::string& dir, bool plain) {
    std::string meta = testsupport::read_file(dir + "/metadata.json");
    meta.replace(meta.find("\"version\":4"), 11, "\"version\":9");
    if (plain) {
      const auto at = meta.find(",\"integrity\":");
      meta.erase(at, meta.size() - 1 - at);
    }
    write_file(dir + "/metadata.json", meta);
  };
  const std::string v9 = copy_to("v9");
  set_version_9(v9, true);
  const std::string v9_linked = copy_to("v9linked");
  set_version_9(v9_linked, false);
  const std::string links = out / "links";
  std::filesystem::create_directory(links);
  for (const char* f : {"index.bin", "postings.bin", "metadata.json"}) {
    std::filesystem::create_symlink(good + "/" + f, links + "/" + f);
  }
  const std::string no_files = copy_to("nofiles");
  write_file(no_files + "/metadata.json", "{\"version\":4,\"root\":\"/x\",\"git_revision\":null}");

  struct Case {
    std::string dir;
    std::string error;  // empty: loads
  };
  const std::vector<Case> cases = {
      {out / "missing", "index missing under " + (out / "missing")},
      {two, "index missing under " + two},
      {dir_bin, "index missing under " + dir_bin},
      {empty_bin, "index.bin is not a VGI3 file"},
      {v9, ""},
      {v9_linked, "index under " + v9_linked + " is damaged: metadata.json is damaged"},
      {links, ""},
      {no_files, "missing field `files`"},
  };
  for (const auto& c : cases) {
    auto r = SearchIndex::load(c.dir);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.dir << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.dir;
      EXPECT_THAT(r.error().message(), HasSubstr(c.error));
    }
  }
}

TEST(Overlay, LookupsSeeBaseHiddenAndOverlay) {
  TempDir ws;
  write_tree(ws.path(), {{"a.txt", "alpha shared\n"},
                         {"b.txt", "beta shared\n"},
                         {"c.txt", "gamma shared\n"},
                         {"d.txt", "delta shared alpha\n"}});
  auto ix = SearchIndex::build(ws.path());
  ASSERT_TRUE(ix);
  // "sha" occurs in all 4 files (more than the limit of 2), "alp" in 2.
  const std::vector<trigram::Trigram> clause = trigram::extract_from_bytes("alpha shared");
  EXPECT_EQ(ix->file_ids_for(clause), (std::vector<std::uint32_t>{0, 3}));
  // A trigram unknown everywhere does not restrict; a clause of only unknown ones yields nothing.
  std::vector<trigram::Trigram> with_unknown = {tri("alp"), tri("zzq")};
  std::sort(with_unknown.begin(), with_unknown.end());
  EXPECT_EQ(ix->file_ids_for(with_unknown), (std::vector<std::uint32_t>{0, 3}));
  EXPECT_TRUE(ix->file_ids_for(std::vector<trigram::Trigram>{tri("zzq")}).empty());
  // Only common trigrams: all of them are used.
  EXPECT_EQ(ix->file_ids_for(std::vector<trigram::Trigram>{tri("sha")}), (std::vector<std::uint32_t>{0, 1, 2, 3}));

  ix->hide_scope("a.txt");
  EXPECT_EQ(ix->postings_for(tri("alp")), (std::vector<std::uint32_t>{3}));
  EXPECT_TRUE(ix->has_trigram(tri("alp")));  // hidden files still count as known

  write_file(ws / "a.txt", "omega\n");
  walk::SourceFile src{ws / "a.txt", "a.txt", 1, 6};
  ix->reindex_source(ws.path(), src);
  EXPECT_EQ(ix->postings_for(tri("ome")), (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(ix->postings_for(tri("alp")), (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(ix->files[0].size, 6u);

  write_file(ws / "new/e.txt", "omega\n");
  ix->reindex_source(ws.path(), {ws / "new/e.txt", "new/e.txt", 1, 6});
  EXPECT_EQ(ix->files.size(), 5u);
  EXPECT_EQ(ix->postings_for(tri("ome")), (std::vector<std::uint32_t>{0, 4}));

  // A file that cannot be read is hidden instead.
  std::filesystem::remove(ws / "b.txt");
  ix->reindex_source(ws.path(), {ws / "b.txt", "b.txt", 2, 7});
  EXPECT_TRUE(ix->is_hidden(1));
  EXPECT_EQ(ix->postings_for(tri("bet")), std::vector<std::uint32_t>{});
  auto gone = ix->index_overlay(1, ws.path(), "b.txt");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "reindex dirty file b.txt: reading " + (ws / "b.txt") + ": No such file or directory");

  // hide_scope matches whole components only.
  write_file(ws / "src/x.txt", "scoped\n");
  write_file(ws / "src2/y.txt", "scoped\n");
  ix->reindex_source(ws.path(), {ws / "src/x.txt", "src/x.txt", 1, 7});
  ix->reindex_source(ws.path(), {ws / "src2/y.txt", "src2/y.txt", 1, 7});
  ix->hide_scope("src");
  EXPECT_TRUE(ix->is_hidden(5));
  EXPECT_FALSE(ix->is_hidden(6));
  // Overlay postings of a hidden file stay visible: hiding affects the base only.
  EXPECT_EQ(ix->postings_for(tri("sco")), (std::vector<std::uint32_t>{5, 6}));
}

TEST(Overlay, FileIdsForMatchesMergingWholeLists) {
  // 400 files of words from a small vocabulary, so trigram lists range from
  // a few ids to nearly all of them, with runs of small gaps and large ones.
  TempDir ws, out;
  std::mt19937 rng(29);
  const std::vector<std::string> words = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf",
                                          "hotel", "india", "juliet", "kilo", "lima", "mike", "november"};
  std::map<std::string, std::string> tree;
  for (int i = 0; i < 400; ++i) {
    std::string text;
    for (const auto& w : words) {
      // Word k appears in about 1/(k+1)^1.8 of the files: from all of them
      // to three, so that results are dense in some lists and sparse in others.
      const auto k = static_cast<double>(&w - words.data());
      if (rng() % static_cast<unsigned>(std::pow(k + 1, 1.8)) == 0) text += w + " ";
    }
    tree[fmt::format("f{:03}.txt", i)] = text + "\n";
  }
  write_tree(ws.path(), tree);
  auto built = SearchIndex::build(ws.path());
  ASSERT_TRUE(built);
  ASSERT_TRUE(built->write(out.path()));
  auto loaded = SearchIndex::load(out.path());
  ASSERT_TRUE(loaded);

  const auto check = [&](const SearchIndex& ix, const char* what) {
    for (int round = 0; round < 60; ++round) {
      std::string text;
      for (int k = 0; k < 1 + static_cast<int>(rng() % 3); ++k) text += words[rng() % words.size()] + " ";
      const auto clause = trigram::extract_from_bytes(text);
      // The definition, spelled out: estimates, the selection, merges.
      std::vector<std::pair<std::uint64_t, trigram::Trigram>> known;
      for (const auto t : clause) {
        if (ix.has_trigram(t)) known.push_back({ix.postings().count_of(t).value_or(0), t});
      }
      std::stable_sort(known.begin(), known.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      std::size_t selected = 0;
      while (selected < known.size() && known[selected].first <= ix.files.size() / 2) ++selected;
      if (selected == 0) selected = known.size();
      std::vector<std::uint32_t> want = known.empty() ? std::vector<std::uint32_t>{} : ix.postings_for(known[0].second);
      for (std::size_t i = 1; i < selected; ++i) {
        const auto next = ix.postings_for(known[i].second);
        std::vector<std::uint32_t> merged;
        std::set_intersection(want.begin(), want.end(), next.begin(), next.end(), std::back_inserter(merged));
        want.swap(merged);
      }
      ASSERT_EQ(ix.file_ids_for(clause), want) << what << ": " << text;
    }
  };
  check(*built, "built");
  check(*loaded, "loaded");
  // Hidden files and overlaid ones (changed, so hidden in the base but
  // visible through the overlay with other words) on the mapped index.
  for (std::uint32_t id = 0; id < 400; id += 7) loaded->hide(id);
  for (std::uint32_t id = 3; id < 400; id += 11) {
    const std::string rel = fmt::format("f{:03}.txt", id);
    write_file(ws / rel, words[id % words.size()] + " " + words[(id / 3) % words.size()] + "\n");
    loaded->reindex_source(ws.path(), {ws / rel, rel, 1, 2});
  }
  ASSERT_GT(loaded->overlay_size(), 0u);
  check(*loaded, "overlaid");
}

// A loaded index decodes its file records on demand, each group checked
// first: the records are those that were built, in any order of asking, and
// damage to one group is found when, and only when, one of its records is
// asked for.
TEST(FileTable, LoadedRecordsAreDecodedOnDemandAndChecked) {
  TempDir ws, out;
  std::map<std::string, std::string> tree;
  for (int i = 0; i < 300; ++i) {
    // Names with escapes and non-ASCII bytes, and one ending in '{'.
    tree[fmt::format("d{}/{}", i % 7, i == 5 ? "x{" : i % 3 ? fmt::format("f\"{}\".c", i) : fmt::format("é{}", i))] =
        "text\n";
  }
  write_tree(ws.path(), tree);
  auto built = SearchIndex::build(ws.path());
  ASSERT_TRUE(built);
  ASSERT_TRUE(built->write(out / "ix"));
  auto loaded = SearchIndex::load(out / "ix");
  ASSERT_TRUE(loaded) << loaded.error().message();
  const SearchIndex& ix = *loaded;
  ASSERT_TRUE(ix.files.is_lazy());
  ASSERT_EQ(ix.files.size(), built->files.size());
  const std::vector<std::uint32_t> some = {299, 3, 130, 3};
  ix.files.prepare(some);
  for (const std::uint32_t id : {299u, 0u, 128u, 5u, 127u, 256u}) EXPECT_EQ(ix.files[id], built->files[id]) << id;
  EXPECT_TRUE(ix.files.is_lazy());
  EXPECT_FALSE(ix.damaged());
  // The whole list when something needs it, equal to the built one.
  const auto all = ix.files.all();
  ASSERT_EQ(all.size(), built->files.size());
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], built->files[i]) << i;
  EXPECT_FALSE(ix.files.is_lazy());

  // One flipped byte in the second group's records (a size digit).
  std::string text = testsupport::read_file(out / "ix/metadata.json");
  std::size_t record = text.find("{\"rel\":");
  for (int k = 0; k < 200; ++k) record = text.find("{\"rel\":", record + 1);
  const std::size_t at = text.find(",\"size\":", record);
  ASSERT_NE(at, std::string::npos);
  text[at + 8] = text[at + 8] == '1' ? '2' : '1';
  write_file(out / "ix/metadata.json", text);
  auto damaged = SearchIndex::load(out / "ix");
  ASSERT_TRUE(damaged) << damaged.error().message();
  const SearchIndex& dx = *damaged;
  EXPECT_FALSE(dx.damaged());
  EXPECT_EQ(dx.files[10], built->files[10]);
  EXPECT_FALSE(dx.damaged());
  EXPECT_EQ(dx.files[129].rel, "");  // what a record of a damaged group reads as
  EXPECT_TRUE(dx.damaged());
}

TEST(NormalizeRel, Table) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"src\\main.rs", "src/main.rs"}, {"./src/a.rs", "src/a.rs"}, {"././src/a.rs", "src/a.rs"},
      {"a", "a"},                      {"", std::nullopt},         {"./", std::nullopt},
      {"/abs/x", std::nullopt},        {"a/../b", std::nullopt},   {"a/./b", std::nullopt},
      {"a//b", std::nullopt},          {"a/", std::nullopt},       {"..", std::nullopt},
      {".\\x", "x"},                   {"\\abs", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(idx::normalize_rel(in), want) << in;
}

class LoadOrBuild : public ::testing::Test {
 protected:
  TempDir ws, store_dir;
  std::string dir() const { return store_dir / "ix"; }
};

TEST_F(LoadOrBuild, BuildsOnceThenLoads) {
  write_tree(ws.path(), {{"a.txt", "alpha\n"}});
  auto first = idx::load_or_build(ws.path(), dir(), false, false);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(first->postings().is_owned());
  auto second = idx::load_or_build(ws.path(), dir(), false, false);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->postings().is_owned());
  auto rebuilt = idx::load_or_build(ws.path(), dir(), true, false);
  ASSERT_TRUE(rebuilt);
  EXPECT_TRUE(rebuilt->postings().is_owned());
  // A saved root spelled differently but naming the same components is current.
  auto trailing = idx::load_or_build(ws.path() + "/", dir(), false, false);
  ASSERT_TRUE(trailing);
  EXPECT_FALSE(trailing->postings().is_owned());
}

// The one call that opens a workspace's index: the default directory outside
// git, a build the first time, the saved index after, and an overlay whose
// records are found by rel.
TEST_F(LoadOrBuild, OpenIndexFindsBuildsLoadsAndOverlays) {
  TempDir plain;
  const std::string root = *core::canonicalize(plain.path());
  write_tree(root, {{"a.txt", "alpha\n"}, {"b/c.txt", "gamma\n"}});
  auto first = idx::open_index(root, {});
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->dir, root + "/.velmora/search-index");
  EXPECT_TRUE(first->index.postings().is_owned());
  auto again = idx::open_index(root, {});
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->index.postings().is_owned());
  auto explicit_dir = idx::open_index(root, {dir(), false, false});
  ASSERT_TRUE(explicit_dir);
  EXPECT_EQ(explicit_dir->dir, dir());
  EXPECT_TRUE(explicit_dir->index.postings().is_owned());

  SearchIndex& ix = again->index;
  EXPECT_EQ(ix.id_of("b/c.txt"), std::optional<std::uint32_t>(1));
  EXPECT_EQ(ix.id_of("b"), std::nullopt);
  write_tree(root, {{"d.txt", "delta\n"}});
  ix.reindex_source(root, **walk::source_file(root, "d.txt"));
  EXPECT_EQ(ix.id_of("d.txt"), std::optional<std::uint32_t>(2));
  EXPECT_EQ(ix.file_ids_for(trigram::extract_from_bytes("delta")), std::vector<std::uint32_t>{2});
}

TEST_F(LoadOrBuild, RebuildsWhenHeadMoves) {
  write_tree(ws.path(), {{"a.txt", "alpha\n"}});
  testsupport::git_commit_all(ws.path(), "one");
  auto first = idx::load_or_build(ws.path(), dir(), false, false);
  ASSERT_TRUE(first);
  const auto rev = first->git_revision;
  ASSERT_TRUE(rev);
  // A second process sees the new HEAD (the probe is cached per process).
  testsupport::git_commit_all(ws.path(), "two");
  auto r = testsupport::run_velgrep({"search", "-e", "alpha", "--root", ws.path(), "--index", dir()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("indexing 1/1"));  // rebuilt
  auto loaded = SearchIndex::load(dir());
  ASSERT_TRUE(loaded);
  EXPECT_NE(loaded->git_revision, rev);
}

TEST_F(LoadOrBuild, RefreshOverlaysChanges) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 10; ++i) files[fmt::format("f{}.txt", i)] = fmt::format("file{} common\n", i);
  write_tree(ws.path(), files);
  ASSERT_TRUE(idx::load_or_build(ws.path(), dir(), false, false));

  auto unchanged = idx::load_or_build(ws.path(), dir(), false, true);
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->hidden_count(), 0u);
  EXPECT_EQ(unchanged->overlay_size(), 0u);

  std::filesystem::remove(ws / "f1.txt");
  write_file(ws / "f2.txt", "replaced text, longer than before\n");
  write_file(ws / "zz.txt", "brandnew\n");
  auto refreshed = idx::load_or_build(ws.path(), dir(), false, true);
  ASSERT_TRUE(refreshed);
  EXPECT_TRUE(refreshed->is_hidden(1));
  EXPECT_TRUE(refreshed->is_hidden(2));
  EXPECT_EQ(refreshed->files[2].size, 34u);
  ASSERT_EQ(refreshed->files.size(), 11u);
  EXPECT_EQ(refreshed->files[10].rel, "zz.txt");
  EXPECT_EQ(refreshed->postings_for(tri("rep")), (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(refreshed->postings_for(tri("bra")), (std::vector<std::uint32_t>{10}));
  EXPECT_TRUE(refreshed->postings_for(tri("le2")).empty());  // the old text of f2 is gone

  // A change to text that is not UTF-8 is overlaid like any other.
  write_file(ws / "f3.txt", "latin1 caf\xE9\n");
  auto latin1 = idx::load_or_build(ws.path(), dir(), false, true);
  ASSERT_TRUE(latin1) << latin1.error().message();
  EXPECT_EQ(latin1->postings_for(tri("caf")), (std::vector<std::uint32_t>{3}));
}

// A file with the time and size of its record was screened when it was
// indexed: a refresh takes it as it is, without opening it. (Its new
// content, binary now, would have dropped it from the walk.) A file whose
// record differs is screened as before.
TEST_F(LoadOrBuild, RefreshDoesNotOpenUnchangedFiles) {
  write_tree(ws.path(), {{"same.txt", "alpha text\n"}, {"moved.txt", "alpha text\n"}});
  ASSERT_TRUE(idx::load_or_build(ws.path(), dir(), false, false));
  struct stat before;
  ASSERT_EQ(::stat((ws / "same.txt").c_str(), &before), 0);
  write_file(ws / "same.txt", std::string("alpha\0text\n", 11));
  write_file(ws / "moved.txt", std::string("alpha\0text\n", 11));
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (ws / "same.txt").c_str(), times, 0), 0);
  const struct timespec later[2] = {before.st_atim, {before.st_mtim.tv_sec + 5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (ws / "moved.txt").c_str(), later, 0), 0);
  auto refreshed = idx::load_or_build(ws.path(), dir(), false, true);
  ASSERT_TRUE(refreshed);
  ASSERT_EQ(refreshed->files.size(), 2u);
  EXPECT_EQ(refreshed->files[1].rel, "same.txt");
  EXPECT_FALSE(refreshed->is_hidden(1));
  EXPECT_TRUE(refreshed->is_hidden(0));  // moved.txt: screened, binary, gone
}

TEST_F(LoadOrBuild, RefreshRebuildsPastThreshold) {
  // 200 changes among 1 333 files rebuild (15 %); among 1 334 they do not (14 %).
  for (int total : {1333, 1334}) {
    TempDir w, s;
    std::map<std::string, std::string> files;
    for (int i = 0; i < total; ++i) files[fmt::format("f{:04}.txt", i)] = "same\n";
    write_tree(w.path(), files);
    ASSERT_TRUE(idx::load_or_build(w.path(), s / "ix", false, false));
    for (int i = 0; i < 200; ++i) write_file(w / fmt::format("f{:04}.txt", i), "changed!\n");
    auto r = idx::load_or_build(w.path(), s / "ix", false, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->postings().is_owned(), total == 1333) << total;
  }
}

}  // namespace

namespace {

// What callers learn about a saved index: verified when our links hold,
// damage found on use (here by the full check), and load_intact for callers
// that read it all.
TEST(Integrity, VerifiedDamagedAndIntact) {
  TempDir ws, out;
  std::map<std::string, std::string> tree;
  for (int i = 0; i < 600; ++i) tree[fmt::format("f{:03}.txt", i)] = fmt::format("word{} common_{}\n", i, i % 50);
  write_tree(ws.path(), tree);
  auto built = SearchIndex::build(ws.path());
  ASSERT_TRUE(built);
  EXPECT_TRUE(built->verified());
  const std::string dir = out / "ix";
  ASSERT_TRUE(built->write(dir));

  auto ix = SearchIndex::load(dir);
  ASSERT_TRUE(ix);
  EXPECT_TRUE(ix->verified());
  EXPECT_TRUE(ix->all_intact());
  EXPECT_FALSE(ix->damaged());
  EXPECT_TRUE(idx::load_intact(dir, ws.path() + "/"));
  EXPECT_FALSE(idx::load_intact(dir, out.path()));

  // A flipped payload byte or record byte passes the load's checks, and is
  // found when the piece is used.
  const std::string postings = testsupport::read_file(dir + "/postings.bin");
  const std::string metadata = testsupport::read_file(dir + "/metadata.json");
  for (const auto& [file, original, at] : {std::tuple{"/postings.bin", postings, std::size_t{40}},
                                           std::tuple{"/metadata.json", metadata, metadata.find("f333.txt")}}) {
    std::string damaged = original;
    damaged[at] ^= 0x01;
    write_file(dir + file, damaged);
    auto d = SearchIndex::load(dir);
    ASSERT_TRUE(d) << file;
    EXPECT_TRUE(d->verified());
    EXPECT_FALSE(d->all_intact()) << file;
    EXPECT_TRUE(d->damaged()) << file;
    EXPECT_FALSE(idx::load_intact(dir, ws.path()));
    write_file(dir + file, original);
  }

  // Without the links: loads, unverified, answers; never counts as intact.
  std::string plain = metadata;
  const auto at = plain.find(",\"integrity\":");
  plain.erase(at, plain.size() - 1 - at);
  write_file(dir + "/metadata.json", plain);
  auto p = SearchIndex::load(dir);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_FALSE(p->verified());
  EXPECT_EQ(p->postings_for(tri("d33")), (std::vector<std::uint32_t>{33, 330, 331, 332, 333, 334, 335, 336, 337, 338, 339}));
  EXPECT_FALSE(idx::load_intact(dir, ws.path()));
}

}  // namespace
