// The number of worker threads never shows: builds give the same files and
// the same progress lines, searches the same output and status, at -j1
// (no thread at all) and at several thread counts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "support/process.h"
#include "support/workspace.h"

namespace {

using testsupport::TempDir;
using ::testing::HasSubstr;

// A few thousand files (some 10 MB) in nested directories, with ignore files,
// excluded and ignored paths, empty and binary files. Every text file holds "zebra";
// the 500th of them (in path order) is Latin-1 and the 800th has a NUL byte
// past the binary check, so a search for "zebra" declines there.
std::map<std::string, std::string> generated_tree() {
  std::mt19937 rng(15);
  const std::vector<std::string> words = {"alpha", "Beta",     "gamma", "needle", "haystack", "struct",
                                          "x_ops", "file_ops", "copy",  "user",   "TODO",     "Needle"};
  std::map<std::string, std::string> files;
  std::vector<std::string> zebras;
  std::string filler;
  for (int i = 0; i < 60; ++i) filler += "lorem ipsum dolor sit amet, consectetur adipiscing elit\n";
  const char* exts[] = {".c", ".rs", ".ts", ".txt", ".md"};
  int n = 0;
  for (int d = 0; d < 12; ++d) {
    for (int sub = 0; sub < 5; ++sub) {
      for (int k = 0; k < 50; ++k, ++n) {
        const std::string rel = "d" + std::to_string(d) + "/sub" + std::to_string(sub) + "/" +
                                (k % 9 == 0 ? "keep" : "f") + std::to_string(k) + exts[n % 5];
        std::string text;
        if (n % 97 == 3) {
          files[rel] = "";
          continue;
        }
        if (n % 101 == 7) {
          files[rel] = std::string("needle zebra\0binary", 19);
          continue;
        }
        const int lines = static_cast<int>(rng() % 40) + 1;
        for (int l = 0; l < lines; ++l) {
          const int count = static_cast<int>(rng() % 8);
          for (int w = 0; w < count; ++w) text += words[rng() % words.size()] + " ";
          if (rng() % 13 == 0) text += "struct file_ops";
          text += '\n';
        }
        // Filler, so that the candidates are worth several workers.
        files[rel] = text + "zebra\n" + filler;
        zebras.push_back(rel);
      }
    }
  }
  std::sort(zebras.begin(), zebras.end());  // path order, as the ids go
  files[zebras.at(499)] = "zebra caf\xE9\n";
  files[zebras.at(799)] = "zebra\n" + std::string(9000, 'a') + std::string("\n\0\n", 3);
  files[".git/HEAD"] = "not a repository\n";
  files[".gitignore"] = "*.log\nignored_dir/\n";
  files["x.log"] = "needle in a log\n";
  files["ignored_dir/a.c"] = "needle ignored\n";
  files["d3/.ignore"] = "sub2/\n";
  files["d5/sub1/.gitignore"] = "*.ts\n!keep*.ts\n";
  files["node_modules/pkg/index.js"] = "needle module\n";
  files["d7/app.min.js"] = "needle minified\n";
  return files;
}

class Threads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ws_ = new TempDir;
    home_ = new TempDir;
    testsupport::write_tree(ws_->path(), generated_tree());
  }
  static void TearDownTestSuite() {
    delete ws_;
    delete home_;
  }
  testsupport::ProcessResult velgrep(std::vector<std::string> args) {
    return testsupport::run_velgrep(args, testsupport::isolated_env(home_->path()));
  }
  static std::string ws() { return ws_->path(); }

  static TempDir* ws_;
  static TempDir* home_;
};
TempDir* Threads::ws_ = nullptr;
TempDir* Threads::home_ = nullptr;

TEST_F(Threads, BuildsAreByteIdentical) {
  TempDir out;
  const std::vector<std::string> counts = {"1", "3", "16"};
  std::vector<std::string> progress;
  for (const auto& j : counts) {
    // --rebuild: the directories are siblings, and a derived build would
    // read (and report) only the files it cannot reuse.
    const auto r = velgrep({"index", "--rebuild", "-j", j, "--root", ws(), "--index", out / j});
    ASSERT_EQ(r.status, 0) << r.err;
    progress.push_back(r.err);
  }
  EXPECT_THAT(progress[0], HasSubstr("indexing 500/"));
  for (std::size_t i = 1; i < counts.size(); ++i) {
    EXPECT_EQ(progress[i], progress[0]) << "-j" << counts[i];
    for (const char* file : {"index.bin", "postings.bin", "metadata.json"}) {
      EXPECT_TRUE(testsupport::read_file(out / counts[0] + "/" + file) ==
                  testsupport::read_file(out / counts[i] + "/" + file))
          << file << " differs at -j" << counts[i];
    }
  }
  // The rules were applied (the same at every count, as the files are equal).
  const std::string meta = testsupport::read_file(out / "1/metadata.json");
  for (const char* gone : {"x.log", "ignored_dir/", "d3/sub2/", "node_modules", "app.min.js"}) {
    EXPECT_THAT(meta, ::testing::Not(HasSubstr(gone)));
  }
  for (const auto& [rel, text] : generated_tree()) {
    if (!rel.starts_with("d5/sub1/") || !rel.ends_with(".ts") || text.empty()) continue;
    // "*.ts" ignores them, "!keep*.ts" takes some back.
    EXPECT_EQ(meta.find("\"" + rel + "\"") != std::string::npos, rel.starts_with("d5/sub1/keep")) << rel;
  }
}

TEST_F(Threads, SearchesPrintTheSameAtEveryThreadCount) {
  TempDir store;
  const std::string ix = store / "ix";
  ASSERT_EQ(velgrep({"index", "-j1", "--root", ws(), "--index", ix}).status, 0);
  // Changes after the build, for --refresh and --dirty (and seen by the
  // other requests through the files they read).
  testsupport::write_file(ws() + "/d4/sub0/new.c", "needle new\nzebra\n");
  testsupport::write_file(ws() + "/d0/sub1/f1.rs", "needle changed\n");
  ::unlink((ws() + "/d0/sub2/f2.ts").c_str());

  const std::vector<std::vector<std::string>> requests = {
      {"-e", "needle"},
      {"-e", "needle", "--output-mode", "files_with_matches"},
      {"-e", "needle", "--output-mode", "count"},
      {"-e", "needle", "-C", "2"},
      {"-e", "needle", "-A", "1", "-B", "3"},
      {"-e", "needle", "--head-limit", "7", "--offset", "3"},
      {"-e", "needle", "-C", "1", "--head-limit", "40", "--offset", "1000"},
      {"-e", "needle", "--output-mode", "files_with_matches", "--head-limit", "5"},
      {"-e", "needle", "--output-mode", "count", "--offset", "100000"},
      {"-e", "needle", "--glob", "*.c"},
      {"-e", "needle", "--glob", "!d3/"},
      {"-e", "needle", "--type", "rs"},
      {"-e", "needle", "--path", "d1", "--path", "d2/sub3"},
      {"-e", "NEEDLE", "-i"},
      {"-e", "needle.haystack", "--multiline", "-C", "1"},
      {"-e", "\\bstruct\\s+\\w+_ops\\b"},
      {"-e", "zebra"},
      {"-e", "zebra", "--output-mode", "files_with_matches"},
      {"-e", "zebra", "--output-mode", "files_with_matches", "--head-limit", "20"},
      {"-e", "zebra", "--head-limit", "10", "--offset", "300"},
      {"-e", "needle", "--refresh"},
      {"-e", "zebra", "--refresh", "--output-mode", "count"},
      {"-e", "needle", "--dirty", "d4/sub0/new.c", "--dirty", "d0"},
  };
  for (const auto& request : requests) {
    std::string shown;
    for (const auto& a : request) shown += a + " ";
    std::vector<testsupport::ProcessResult> results;
    for (const char* j : {"1", "4", "16"}) {
      std::vector<std::string> args = {"search", "-j", j, "--root", ws(), "--index", ix};
      args.insert(args.end(), request.begin(), request.end());
      results.push_back(velgrep(args));
    }
    ASSERT_TRUE(results[0].status == 0 || results[0].status == 1 || results[0].status == 10)
        << shown << results[0].err;
    for (std::size_t i = 1; i < results.size(); ++i) {
      EXPECT_EQ(results[i].status, results[0].status) << shown;
      EXPECT_TRUE(results[i].out == results[0].out) << shown;
      EXPECT_EQ(results[i].err, results[0].err) << shown;
    }
    if (request[1] == "zebra" && request.size() <= 4) {
      // The first candidate in id order that declines decides.
      EXPECT_EQ(results[0].status, 10) << shown;
      EXPECT_THAT(results[0].err, HasSubstr("is not valid UTF-8")) << shown;
    }
    if (request[1] == "zebra" && request.size() > 4 && !request.back().starts_with("count")) {
      // Settled before the declining candidate: the head limit is met earlier.
      EXPECT_EQ(results[0].status, 0) << shown << results[0].err;
    }
  }
}

}  // namespace
