// `velgrep search` through the real binary: statuses, streams, the context
// and output rules, filters, --dirty and --refresh.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/process.h"
#include "support/workspace.h"

namespace {

using testsupport::TempDir;
using testsupport::write_file;
using testsupport::write_tree;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// GoogleTest makes a new fixture object for each test, so a test starts with its own workspace and
// no index. Its first search builds the index, and later searches in the same test find that index
// under index_dir().
class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    // Expected results across the tests depend on this tree, so a new file here can change hit
    // lists and the file count in the progress line. yarn.lock and node_modules hold "alpha" but
    // must stay out of the results. late_nul.txt puts its NUL after 9,000 bytes, and the explicit
    // length 2 is needed because a plain literal would end at the NUL.
    write_tree(ws.path(), {{"src/a.ts", "import x from 'ripgrep';\nconst alpha = 1;\n"},
                           {"src/util/b.ts", "export function alphaBeta() {}\n"},
                           {"lib/c.rs", "fn alpha() {}\n"},
                           {"vendor/lib/d.ts", "alpha vendor\n"},
                           {"ctx.txt", "l1\nl2\nl3\nl4\nmatch one\nmatch two\nl7\nl8\nl9\n"},
                           {"crlf.txt", "first crlfword\r\nsecond\r\n"},
                           {"three.txt", "tri tri tri tri\n"},
                           {"multi.txt", "l1\nl2\nbegin span\nmiddle\nend span\nl6\n"},
                           {"latin1.txt", "latinword caf\xE9\n"},
                           {"tail.txt", "\n\r\nx1\r\nthe tailword"},
                           {"yarn.lock", "alpha lock\n"},
                           {"node_modules/pkg/index.js", "alpha module\n"},
                           {"late_nul.txt", "nulword\n" + std::string(9000, 'a') + std::string("\n\0", 2)}});
  }
  // Callers give just the options under test; the subcommand goes in front and the root and index
  // options at the end. The arguments are taken by value, so the caller's list, such as a row of
  // the fallback table, stays unchanged.
  testsupport::ProcessResult search(std::vector<std::string> args) {
    args.insert(args.begin(), "search");
    args.push_back("--root");
    args.push_back(ws.path());
    args.push_back("--index");
    args.push_back(index_dir());
    return testsupport::run_velgrep(args, testsupport::isolated_env(home.path()));
  }
  std::string index_dir() const { return store.path() + "/ix"; }
  // The line feed is left out of an element but a carriage return would be kept, so comparing
  // elements also proves that the command printed no carriage return.
  std::vector<std::string> lines(const std::string& out) {
    std::vector<std::string> v;
    std::size_t s = 0;
    while (s < out.size()) {
      const auto e = out.find('\n', s);
      v.push_back(out.substr(s, e - s));
      s = e + 1;
    }
    return v;
  }
  // The index lives in store and not in ws, so index files can never turn up among the searched
  // files.
  TempDir ws, home, store;
};

TEST_F(Search, StatusesAndStreams) {
  auto hit = search({"-e", "alpha"});
  EXPECT_EQ(hit.status, 0) << hit.err;
  // Hits come ordered by path and then line. "alphaBeta" counts because the pattern matches inside
  // a word, while the excluded yarn.lock and node_modules lines are absent.
  EXPECT_EQ(lines(hit.out), (std::vector<std::string>{"lib/c.rs:1:fn alpha() {}", "src/a.ts:2:const alpha = 1;",
                                                      "src/util/b.ts:1:export function alphaBeta() {}",
                                                      "vendor/lib/d.ts:1:alpha vendor"}));
  // A search that was answered but found nothing gives 1, which callers must be able to tell from
  // 10, where no answer was given.
  auto none = search({"-e", "alphabetical"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");

  struct Fallback {
    std::vector<std::string> args;
    // Compared as a prefix of the text after the marker, so "regex parse failed: " can leave the
    // parser's own message open.
    std::string reason;
  };
  const std::vector<Fallback> fallbacks = {
      {{"-e", ""}, "empty pattern"},
      {{"-e", "("}, "regex parse failed: "},
      {{"-e", "ab"}, "pattern has no 3-character literal to index"},
      {{"-e", "alpha", "--type", "kotlin"}, "unsupported --type kotlin; use ripgrep"},
      {{"-e", "alpha", "--type", "RS"}, "unsupported --type RS; use ripgrep"},
      {{"-e", "alpha", "--glob", "a[b"}, "invalid --glob a[b; use ripgrep"},
      {{"-e", "alpha", "--path", "/abs"}, "invalid search path /abs; use ripgrep"},
      {{"-e", "alpha", "--path", "C:x"}, "invalid search path C:x; use ripgrep"},
      {{"-e", "alpha", "--path", "../x"}, "invalid search path ../x; use ripgrep"},
      {{"-e", "alpha", "--path", "a//b"}, "invalid search path a//b; use ripgrep"},
      {{"-e", "alpha", "--path", "a/./b"}, "invalid search path a/./b; use ripgrep"},
      {{"-e", "qqqzzz"}, "all n-grams are too common to index; use ripgrep"},
      {{"-e", "latinword"}, "candidate latin1.txt is not valid UTF-8; use ripgrep"},
      // ripgrep searches a path it is named even when the rules exclude it.
      {{"-e", "alpha", "--path", "yarn.lock"}, "search path yarn.lock is excluded by the workspace rules; use ripgrep"},
      {{"-e", "alpha", "--path", "node_modules/pkg"}, "search path node_modules/pkg is excluded by the workspace rules; use ripgrep"},
      {{"-e", "alpha", "--path", "lib/gone.rs"}, "search path lib/gone.rs does not exist; use ripgrep"},
      {{"-e", "\\Aconst alpha", "--output-mode", "count"},
       "match counts of a \\A pattern depend on ripgrep's read buffer; use ripgrep"},
      {{"-e", "nulword"}, "candidate late_nul.txt contains a NUL byte; use ripgrep"},
  };
  for (const auto& f : fallbacks) {
    auto r = search(f.args);
    EXPECT_EQ(r.status, 10) << f.reason << "\n" << r.err;
    EXPECT_EQ(r.out, "") << f.reason;
    // The last marker is taken because stderr may begin with indexing progress, as it does for the
    // first search of a test. The assertion below must stop the test when there is none, since
    // substr would throw on npos.
    const auto marker = r.err.rfind("VELGREP_FALLBACK: ");
    ASSERT_NE(marker, std::string::npos) << r.err;
    EXPECT_THAT(r.err.substr(marker), StartsWith("VELGREP_FALLBACK: " + f.reason)) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
  }
  // An entry "." means the whole workspace, even after other entries.
  EXPECT_EQ(search({"-e", "alpha", "--path", "lib", "--path", "."}).status, 0);
  // Spaces around a type name are dropped, but its case counts: " rs " works here while "RS" is in
  // the fallback table above.
  EXPECT_EQ(lines(search({"-e", "alpha", "--type", " rs "}).out), std::vector<std::string>{"lib/c.rs:1:fn alpha() {}"});

  // Calls the binary directly because search() would add the fixture's own root. A root that can't
  // be opened is an error with status 2, not a fallback, so stderr must hold just the system
  // message without a marker.
  auto missing = testsupport::run_velgrep({"search", "-e", "x", "--root", ws / "nope"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "No such file or directory\n");
}

// Large candidates are searched in place rather than copied: every verdict
// must be the one the same text gets when it is small.
TEST_F(Search, LargeCandidatesAnswerAsSmallOnes) {
  const auto utf16 = [](std::string_view ascii) {
    // Little-endian UTF-16: the byte order mark FF FE, then each character followed by a zero
    // byte, so "b" becomes 62 00. This holds for ASCII input only.
    std::string out = "\xFF\xFE";
    for (const char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  // The same text around filler lines: 9,000 bytes of them (read; a NUL
  // after them is past the binary check), or 200,000 (mapped).
  const auto padded = [](std::size_t size) {
    // Each filler line is 100 bytes with its line feed, so 9,000 gives exactly 90 lines and
    // 200,000 gives 2,000. The letter f can't add a match for the patterns below.
    std::string pad;
    while (pad.size() < size) pad += std::string(99, 'f') + "\n";
    return pad;
  };
  struct Case {
    // The text before goes ahead of the filler and the text after behind it, so a case can place
    // its deciding bytes at either end of the file.
    std::string name, pattern, before, after;
    bool utf16 = false;
  };
  // The "no_literal" rows hold an odd byte but never the whole word "bigword", so they test the
  // verdict for a file that can't match. In the "bom" row the literal is split because the b of
  // "bigword" would otherwise be read as another hex digit of \xBF.
  const std::vector<Case> cases = {
      {"crlf", "bigword$", "a bigword\r\nbigword\r\n", ""},
      {"bom", "^bigword", "\xEF\xBB\xBF" "bigword x\n", ""},
      {"nul", "bigword", "bigword\n", std::string("\0", 1)},
      {"nul_no_literal", "bigword", "bigwor\n", std::string("d\0", 2)},
      {"latin1", "bigword", "bigword\n", "caf\xE9\n"},
      {"latin1_no_literal", "bigword", "other\n", "caf\xE9 bigwor\n"},
      {"utf16", "bigword", "bigword\n", "", true},
      {"last_line", "bigword", "x\n", "bigword"},
  };
  for (const auto& c : cases) {
    for (const auto& [prefix, size] : {std::pair{"small_", 9000}, std::pair{"large_", 200000}}) {
      std::string text = c.before + padded(static_cast<std::size_t>(size)) + c.after;
      // Converting after padding doubles the size as well: the small file grows to about 18,000
      // bytes and the large one to about 400,000.
      if (c.utf16) text = utf16(text);
      write_file(ws / (prefix + c.name + ".txt"), text);
    }
  }
  // Without a path, the search also meets the files with invalid UTF-8, so the request as a whole
  // falls back with 10 even though other files match. The index is saved all the same, and the
  // loop below relies on it.
  ASSERT_EQ(search({"-e", "bigword", "--rebuild"}).status, 10);  // builds the index once
  for (const auto& c : cases) {
    // Naming a single file keeps the other cases from affecting its status.
    auto small = search({"-e", c.pattern, "--path", "small_" + c.name + ".txt", "--output-mode", "count"});
    auto large = search({"-e", c.pattern, "--path", "large_" + c.name + ".txt", "--output-mode", "count"});
    EXPECT_EQ(large.status, small.status) << c.name << "\n" << large.err;
    const auto renamed = [&](std::string text) {
      // Both prefixes are 6 bytes long and the new one doesn't contain the old, so each round
      // removes one occurrence and the loop ends.
      for (std::size_t at; (at = text.find("small_")) != std::string::npos;) text.replace(at, 6, "large_");
      return text;
    };
    EXPECT_EQ(large.out, renamed(small.out)) << c.name;
    EXPECT_EQ(large.err, renamed(small.err)) << c.name;
  }
  // Content lines of a mapped file come out whole, the carriage return dropped.
  EXPECT_EQ(lines(search({"-e", "bigword", "--path", "large_crlf.txt"}).out),
            (std::vector<std::string>{"large_crlf.txt:1:a bigword", "large_crlf.txt:2:bigword"}));
}

TEST_F(Search, FallbackAfterBuildPrintsProgressThenMarker) {
  auto r = search({"-e", ".+"});
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.out, "");
  // The tree has 13 files; yarn.lock and the one under node_modules are excluded, which leaves 11.
  EXPECT_THAT(r.err, StartsWith("indexing 11/11\n"));
  EXPECT_THAT(r.err, ::testing::EndsWith("VELGREP_FALLBACK: character class cannot be reduced to required trigrams\n"));
}

// In content output a colon around the line number marks a matching line and a hyphen marks
// context. Where windows overlap, a line is printed once: matches on 5 and 6 with one line each
// way give 4 to 7.
TEST_F(Search, ContextWindowsAndModes) {
  // Matches on lines 5 and 6: the matching line 6 stays a match line.
  EXPECT_EQ(lines(search({"-e", "match (one|two)", "-A", "1", "-B", "1"}).out),
            (std::vector<std::string>{"ctx.txt-4-l4", "ctx.txt:5:match one", "ctx.txt:6:match two", "ctx.txt-7-l7"}));
  // -C wins over -A/-B when not 0; -C 0 does not override them.
  EXPECT_EQ(lines(search({"-e", "match one", "-A", "3", "-B", "1", "-C", "2"}).out),
            (std::vector<std::string>{"ctx.txt-3-l3", "ctx.txt-4-l4", "ctx.txt:5:match one", "ctx.txt-6-match two",
                                      "ctx.txt-7-l7"}));
  EXPECT_EQ(lines(search({"-e", "match two", "-A", "2", "-C", "0"}).out),
            (std::vector<std::string>{"ctx.txt:6:match two", "ctx.txt-7-l7", "ctx.txt-8-l8"}));
  // Counts matches and not lines: the single line holds "tri" four times.
  EXPECT_EQ(lines(search({"-e", "tri", "--output-mode", "count"}).out), std::vector<std::string>{"three.txt:4"});
  EXPECT_EQ(lines(search({"-e", "alpha", "--output-mode", "files_with_matches"}).out),
            (std::vector<std::string>{"lib/c.rs", "src/a.ts", "src/util/b.ts", "vendor/lib/d.ts"}));
  // Any other mode text is content mode.
  EXPECT_EQ(lines(search({"-e", "tri", "--output-mode", "Count"}).out),
            std::vector<std::string>{"three.txt:1:tri tri tri tri"});
  // Windows stop at the first and last line; empty lines and CRs in context.
  EXPECT_EQ(lines(search({"-e", "tailword", "-B", "9", "-A", "9"}).out),
            (std::vector<std::string>{"tail.txt-1-", "tail.txt-2-", "tail.txt-3-x1", "tail.txt:4:the tailword"}));
  EXPECT_EQ(lines(search({"-e", "x1\\s+the tailword", "--multiline", "-A", "3"}).out),
            (std::vector<std::string>{"tail.txt:3:x1", "tail.txt:4:the tailword"}));
  // Carriage returns are not printed.
  EXPECT_EQ(lines(search({"-e", "crlfword"}).out), std::vector<std::string>{"crlf.txt:1:first crlfword"});
  // Span mode: lines of the match are match lines, the window adds context.
  EXPECT_EQ(lines(search({"-e", "begin.*end", "--multiline", "-B", "1"}).out),
            (std::vector<std::string>{"multi.txt-2-l2", "multi.txt:3:begin span", "multi.txt:4:middle",
                                      "multi.txt:5:end span"}));
}

TEST_F(Search, OffsetAndHeadLimitCountHits) {
  auto all = lines(search({"-e", "alpha"}).out);
  // A head limit of 0 means no limit.
  EXPECT_EQ(lines(search({"-e", "alpha", "--head-limit", "0"}).out), all);
  // The offset is applied before the limit: of four hits, one is skipped and the next two are
  // kept.
  EXPECT_EQ(lines(search({"-e", "alpha", "--offset", "1", "--head-limit", "2"}).out),
            (std::vector<std::string>{all[1], all[2]}));
  // An offset of 4 skips all four hits, and the status is then the same as for no match.
  auto past = search({"-e", "alpha", "--offset", "4"});
  EXPECT_EQ(past.status, 1);
  EXPECT_EQ(past.out, "");
}

TEST_F(Search, GlobTypeAndScope) {
  EXPECT_EQ(lines(search({"-e", "alpha", "--glob", "!vendor/"}).out).size(), 3u);
  // The directory check does not judge directories above a scope entry.
  EXPECT_EQ(lines(search({"-e", "alpha", "--glob", "!vendor/", "--path", "vendor/lib"}).out),
            std::vector<std::string>{"vendor/lib/d.ts:1:alpha vendor"});
  // The comma inside the braces doesn't split the value into two globs, and a glob without a slash
  // matches names at any depth.
  EXPECT_EQ(lines(search({"-e", "alpha", "--glob", "{a,b}.ts"}).out),
            (std::vector<std::string>{"src/a.ts:2:const alpha = 1;", "src/util/b.ts:1:export function alphaBeta() {}"}));
  // A file named in the scope is searched whatever the filters say.
  EXPECT_EQ(lines(search({"-e", "alpha", "--type", "py", "--path", "./src\\a.ts"}).out),
            std::vector<std::string>{"src/a.ts:2:const alpha = 1;"});
  EXPECT_EQ(lines(search({"-e", "alpha", "--path", "src/"}).out).size(), 2u);
  ::mkdir((ws / "sr").c_str(), 0755);
  // The directory has to exist, since a missing path would fall back with 10. Status 1 shows that
  // "sr" doesn't take in "src" as a mere string prefix.
  EXPECT_EQ(search({"-e", "alpha", "--path", "sr"}).status, 1);  // whole components only
}

TEST_F(Search, DirtyOverlayLeavesTheSavedIndexAlone) {
  write_file(ws / ".gitignore", "ignored/\n");
  testsupport::git_commit_all(ws.path());
  // Saves an index of the committed state, which the changes below then make stale.
  ASSERT_EQ(search({"-e", "alpha"}).status, 0);
  const auto snapshot = [&] {
    std::string all;
    for (const char* f : {"index.bin", "postings.bin", "metadata.json"}) all += testsupport::read_file(index_dir() + "/" + f);
    return all;
  };
  const std::string saved = snapshot();

  std::filesystem::remove(ws / "lib/c.rs");
  write_file(ws / "src/new.ts", "const alpha = 2;\n");
  write_file(ws / "ignored/x.ts", "alpha ignored\n");
  std::filesystem::remove(ws / "src/util/b.ts");
  write_file(ws / "src/util/n.ts", "alpha in util\n");
  // The list mixes a deleted file, one new file in two spellings, an ignored file, a directory
  // standing for both its removed and its new file, and two paths outside the workspace. The last
  // two are passed over without failing the request.
  auto r = search({"-e", "alpha", "--dirty", "lib/c.rs", "--dirty", "./src/new.ts", "--dirty", "src\\new.ts",
                   "--dirty", "ignored/x.ts", "--dirty", "src/util", "--dirty", "/etc/passwd", "--dirty", "../x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.out), (std::vector<std::string>{"src/a.ts:2:const alpha = 1;", "vendor/lib/d.ts:1:alpha vendor",
                                                    "src/new.ts:1:const alpha = 2;", "src/util/n.ts:1:alpha in util"}));
  EXPECT_EQ(snapshot(), saved);

  // --refresh finds the same, without being told what changed.
  auto refreshed = search({"-e", "alpha", "--refresh"});
  EXPECT_EQ(refreshed.status, 0) << refreshed.err;
  EXPECT_EQ(lines(refreshed.out), lines(r.out));
  EXPECT_EQ(snapshot(), saved);
}

TEST_F(Search, ClosedPipeIsAWriteError) {
  std::string many;
  // At 11 bytes a line this is 550,000 bytes of matches, more than a pipe normally buffers, so the
  // command is still writing when the reader closes.
  for (int i = 0; i < 50000; ++i) many += "alpha line\n";
  write_file(ws / "many.txt", many);
  std::vector<std::string> command = testsupport::velgrep_command();
  command.insert(command.end(), {"search", "-e", "alpha", "--root", ws.path(), "--index", index_dir()});
  std::vector<char*> argv;
  // The pointers refer to the strings in command, which must not be changed or destroyed before
  // execvp.
  for (auto& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    // The child must give up its copy of the read end; while any copy is open, writing to the pipe
    // would block and not fail.
    close(fds[0]);
    close(fds[1]);
    const std::string err = home.path() + "/err.txt";
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(e, 2);
    execvp(argv[0], argv.data());
    // Reached only if execvp fails. _exit ends the child without running the test program's exit
    // handlers or flushing its copied buffers.
    _exit(127);
  }
  // With the parent's write end closed, the read below gets end of file instead of hanging if the
  // child dies without output.
  close(fds[1]);
  char buf[16];
  ASSERT_GT(read(fds[0], buf, sizeof buf), 0);
  close(fds[0]);  // the reader goes away after the first bytes
  int status = 0;
  waitpid(pid, &status, 0);
  // A process killed by SIGPIPE would stop the test here; the command has to see the failed write
  // itself and exit with the error status.
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_THAT(testsupport::read_file(home.path() + "/err.txt"), HasSubstr("Broken pipe"));
}

}  // namespace
