// velgrep search against ripgrep on a generated workspace: for a table of
// agent-style requests, our lines must be exactly ripgrep's (in our order:
// by path, then line), or the request must fall back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "support/process.h"
#include "support/workspace.h"
#include "walk/walk.h"

namespace {

using testsupport::TempDir;

const std::vector<std::string> kWords = {
    "VelmoraProvider", "executeRipgrepSearch", "createIgnoreMatcher", "grepHandler", "TODO", "FIXME",
    "struct", "fn", "function", "import", "export", "ripgrep", "return", "const", "foo", "bar", "baz",
    "foo_bar", "FooBar", "fooBar", "x86_64", "irq_domain_alloc", "ops", "_ops", "dev_ops", "café", "naïve",
    "ſtring", "Straße", "KELVIN", "\xE2\x84\xAA" "elvin", "日本語", "=", "(", ")", "{", "}", ";", ",", "->",
    "//", "#", "\t", "  "};

std::string random_line(std::mt19937& rng) {
  std::string line;
  const int n = static_cast<int>(rng() % 12);
  for (int i = 0; i < n; ++i) {
    if (!line.empty() && rng() % 3) line += ' ';
    line += kWords[rng() % kWords.size()];
  }
  return line;
}

// A workspace with the shapes that matter: nested directories, hidden files,
// ignore files, excluded directories and names, binary and non-UTF-8 files,
// CRLF line ends, long and empty lines.
std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// `outside` is a directory beyond the workspace, linked into it.
void make_workspace(const std::string& root, const std::string& outside) {
  std::mt19937 rng(20261218);
  const std::vector<std::string> dirs = {"", "src/", "src/util/", "lib/", "vendor/lib/", "docs/", ".github/",
                                         "gen/", "pkg/web/", "node_modules/pkg/", "build/", "tests/"};
  const std::vector<std::string> exts = {".rs", ".ts", ".tsx", ".py", ".go", ".c", ".h", ".md", ".json", ".txt"};
  std::map<std::string, std::string> files;
  for (int f = 0; f < 160; ++f) {
    const std::string rel = dirs[rng() % dirs.size()] + "file" + std::to_string(f) + exts[rng() % exts.size()];
    const bool crlf = rng() % 7 == 0;
    std::string text;
    const int lines = 1 + static_cast<int>(rng() % 40);
    for (int l = 0; l < lines; ++l) text += random_line(rng) + (crlf ? "\r\n" : "\n");
    if (rng() % 5 == 0) text.pop_back();  // no final line feed
    files[rel] = text;
  }
  files[".gitignore"] = "build/\n*.log\n";
  files["gen/.ignore"] = "skipped*\n";
  files["gen/skipped.rs"] = "fn VelmoraProvider() {}\n";
  files["app.log"] = "TODO in a log\n";
  files[".env"] = "TODO secret\n";
  files["yarn.lock"] = "TODO lock\n";
  files["bin.dat"] = std::string("TODO\0binary", 11);
  // ripgrep searches these; velgrep must decline rather than miss them.
  files["latin1.txt"] = "latinword na\xEF" "f\n";
  files["late_nul.txt"] = "nulword first\n" + std::string(9000, 'a') + std::string("\nnulword\0 after\n", 16);
  // ...unless they lack a text every match holds: then neither finds a match there.
  files["skip_latin1.txt"] = "skip\xE9 ipwo pword\n";  // every trigram of "skipword", not the word
  files["skip_nul.txt"] = "skip ipwo pword\n" + std::string(9000, 'a') + std::string("\n\0\n", 3);
  files["skipword.rs"] = "let skipword = 1;\n";
  // ripgrep transcodes UTF-16 text: velgrep must find it a candidate, then decline.
  std::string utf16 = "\xFF\xFE";
  for (const char c : std::string("first line\nutf16word here\n")) utf16 += std::string{c, '\0'};
  files["utf16.txt"] = utf16;
  // A file name that is not UTF-8: the index cannot name it, ripgrep prints its bytes.
  files["odd\xE9name.txt"] = "oddnameword here\n";
  // ripgrep reads a file without its UTF-8 byte order mark.
  files["bom.txt"] = "\xEF\xBB\xBF" "bomword first\nbomword second\n";
  files["adjacent.ts"] = "a\nb\nc\nd\nfoo one\nfoo two\ne\nf\ng\n";
  files["long.txt"] = std::string(20000, 'x') + " VelmoraProvider " + std::string(20000, 'y') + "\n";
  files["src/multi.rs"] = "struct Foo {\n    bar: u32,\n}\nimpl Foo {\n  fn TODO() {}\n}\n// FIXME later\n";
  // Behind symbolic links (below): the index holds none of it, ripgrep
  // follows a link it is given.
  files["real/f.txt"] = "tokeneps here\n";
  files["empty.txt"] = "";
  files["greek.txt"] = "abc\xCE\xB1\nabcb\n";
  // For the glob and type filters: a file only an including glob keeps, and
  // assembly beside Go.
  files["docs/readme.md"] = "return to the docs\n";
  files["asm/x.s"] = "return from asm\n";
  files["asm/x.go"] = "return from go\n";
  files["asm/x_test.go"] = "return from a test\n";
  // Lines that each stay under a per-attempt backtracking limit, but add up.
  files["redos/lines.txt"] = repeat("aaaaaaaaaaaaaaaaaaaaaazz zzz\n", 1000);
  files["redos/span.txt"] = repeat("aaaaaaaaaaaaaaaaaaaazz\n", 2000) + "zzz\n";
  files["redos/alt.txt"] = repeat(std::string(30, 'a') + " zzz\n", 200);
  testsupport::write_tree(root, files);
  std::filesystem::create_directory_symlink("real", root + "/linkdir");
  std::filesystem::create_symlink("real/f.txt", root + "/link.txt");
  std::filesystem::create_directory_symlink(outside, root + "/outside");
  testsupport::git_commit_all(root);
}

struct Case {
  std::vector<std::string> vg;  // velgrep search arguments after -e PATTERN
  std::vector<std::string> rg;  // the corresponding ripgrep options
  std::string pattern;
  std::vector<std::string> rg_paths = {};  // ripgrep's positional paths (--path)
  bool may_fall_back = false;
  std::string reason = "";  // when set, velgrep must decline with a reason holding this text
};

// ripgrep output turned into (path, line, text-with-separator) records, CR
// before the line end dropped (we print lines without it), group
// separators removed; then ordered as velgrep orders: path bytes, line.
std::vector<std::string> normalize_rg(const std::string& out, const std::string& mode) {
  struct Rec {
    std::string path;
    long line;
    std::string text;
  };
  std::vector<Rec> recs;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t nl = out.find('\n', start);
    if (nl == std::string::npos) nl = out.size();
    std::string l = out.substr(start, nl - start);
    start = nl + 1;
    if (l == "--") continue;
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l.starts_with("./")) l.erase(0, 2);
    if (mode == "files") {
      recs.push_back({l, 0, l});
      continue;
    }
    if (mode == "count") {
      const auto c = l.rfind(':');
      recs.push_back({l.substr(0, c), 0, l});
      continue;
    }
    // path, then ':' or '-', digits, the same separator.
    std::size_t i = 0;
    for (; i < l.size(); ++i) {
      if (l[i] != ':' && l[i] != '-') continue;
      std::size_t j = i + 1;
      while (j < l.size() && isdigit(static_cast<unsigned char>(l[j]))) ++j;
      if (j > i + 1 && j < l.size() && l[j] == l[i]) break;
    }
    if (i == l.size()) {  // no line number: a message such as "binary file matches"
      recs.push_back({l, 0, l});
      continue;
    }
    const std::string path = l.substr(0, i);
    const long line = std::stol(l.substr(i + 1));
    recs.push_back({path, line, l});
  }
  std::stable_sort(recs.begin(), recs.end(),
                   [](const Rec& a, const Rec& b) { return std::tie(a.path, a.line) < std::tie(b.path, b.line); });
  std::vector<std::string> lines;
  for (auto& r : recs) lines.push_back(std::move(r.text));
  return lines;
}

std::vector<std::string> split_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t nl = out.find('\n', start);
    if (nl == std::string::npos) nl = out.size();
    lines.push_back(out.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

class SearchParity : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ws_ = new TempDir;
    home_ = new TempDir;
    outside_ = new TempDir;
    testsupport::write_file(*outside_ / "secret.txt", "tokeneps from outside\n");
    make_workspace(ws_->path(), outside_->path());
    auto r = testsupport::run_velgrep({"index", "--root", ws_->path()}, testsupport::isolated_env(home_->path()));
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete ws_;
    delete home_;
    delete outside_;
  }
  static TempDir* ws_;
  static TempDir* home_;
  static TempDir* outside_;
};
TempDir* SearchParity::outside_ = nullptr;
TempDir* SearchParity::ws_ = nullptr;
TempDir* SearchParity::home_ = nullptr;

TEST_F(SearchParity, AgentRequestsMatchRipgrep) {
  std::vector<Case> cases = {
      {{}, {}, "VelmoraProvider"},
      {{}, {}, "executeRipgrepSearch"},
      {{}, {}, "x86_64"},
      {{}, {}, "\\bfoo\\b"},
      {{}, {}, "\\bfoo_bar\\b"},
      {{}, {}, "foo.*bar"},
      {{}, {}, "import.*ripgrep"},
      {{}, {}, "foo|bar|baz"},
      {{}, {}, "(VelmoraProvider|grepHandler)\\("},
      {{}, {}, "[A-Z]\\w*Provider"},
      {{}, {}, "struct\\s+\\w+"},
      {{}, {}, "\\w+_ops\\b"},
      {{}, {}, "café"},
      {{}, {}, "Straße"},
      {{}, {}, "ret(urn)?\\s*;"},
      {{}, {}, "TODO$"},
      {{}, {}, "^TODO"},
      {{}, {}, "fooBar|FooBar"},
      {{"-i"}, {"-i"}, "velmoraprovider"},
      {{"-i"}, {"-i"}, "string"},  // U+017F folds to s
      {{"-i"}, {"-i"}, "kelvin"},  // U+212A folds to k
      {{"-i"}, {"-i"}, "STRASSE|straße"},
      {{"-A", "2"}, {"-A", "2"}, "TODO"},
      {{"-B", "3"}, {"-B", "3"}, "grepHandler"},
      {{"-C", "1"}, {"-C", "1"}, "foo"},
      {{"-A", "1", "-B", "1"}, {"-A", "1", "-B", "1"}, "foo (one|two)"},
      {{"--output-mode", "files_with_matches"}, {"-l"}, "function"},
      {{"--output-mode", "count"}, {"--count-matches"}, "foo"},
      {{"--output-mode", "count"}, {"--count-matches"}, "\\bconst\\b"},
      {{"--glob", "*.rs"}, {"-g", "*.rs"}, "struct"},
      {{"--glob", "*.ts,*.tsx"}, {"-g", "*.ts", "-g", "*.tsx"}, "export"},
      {{"--glob", "!vendor/"}, {"-g", "!vendor/"}, "import"},
      {{"--glob", "src/**"}, {"-g", "src/**"}, "return"},
      {{"--type", "rust"}, {"--type-add", "x:*.rs", "-t", "x"}, "const"},
      {{"--type", "ts"}, {"--type-add", "x:*.ts", "--type-add", "x:*.tsx", "--type-add", "x:*.cts",
                          "--type-add", "x:*.mts", "-t", "x"}, "ripgrep"},
      {{"--path", "src"}, {}, "return", {"src"}},
      {{"--path", "src/util", "--path", "lib"}, {}, "export", {"src/util", "lib"}},
      {{"--path", "src/multi.rs", "--glob", "*.py"}, {}, "struct", {"src/multi.rs"}},
      {{"--multiline"}, {"-U", "--multiline-dotall"}, "struct Foo \\{.*?\\}"},
      {{"--multiline"}, {"-U", "--multiline-dotall"}, "TODO.*FIXME"},
      {{"--multiline", "-B", "1"}, {"-U", "--multiline-dotall", "-B", "1"}, "impl Foo.*?\\n\\}"},
      {{"--multiline", "--output-mode", "count"}, {"-U", "--multiline-dotall", "--count-matches"}, "foo\\s+bar"},
      {{}, {}, "skipword"},
      {{"-C", "1"}, {"-C", "1"}, "skipword\\b"},
      {{}, {}, "bomword"},
      {{}, {}, "^bomword"},
      {{"--output-mode", "count"}, {"--count-matches"}, "^bomword"},
      {{}, {}, "latinword", {}, true},
      {{}, {}, "utf16word", {}, true},
      {{}, {}, "oddnameword", {}, true},
      // rg searches a named path that the ignore rules exclude; velgrep declines.
      {{"--path", "build"}, {}, "return", {"build"}, true},
      // rg fails on a path that does not exist; velgrep declines rather than say "no match".
      {{"--path", "src/nope"}, {}, "return", {"src/nope"}, true},
      {{}, {}, "nulword", {}, true},
      {{}, {}, ".+", {}, true},
      {{}, {}, "\\d+", {}, true},
      {{"--glob", "*.rs"}, {"-g", "*.rs"}, "fn", {}, true},  // too short to index
      // rg follows a link it is given, or passes through; the index holds nothing behind one.
      {{"--path", "linkdir"}, {}, "tokeneps", {"linkdir"}, true, "symbolic link"},
      {{"--path", "link.txt"}, {}, "tokeneps", {"link.txt"}, true, "symbolic link"},
      {{"--path", "linkdir/f.txt"}, {}, "tokeneps", {"linkdir/f.txt"}, true, "symbolic link"},
      {{"--path", "real"}, {}, "tokeneps", {"real"}},
      // rg reports "binary file matches" for a binary file it is given; an empty one holds nothing.
      {{"--path", "bin.dat"}, {}, "TODO", {"bin.dat"}, true, "binary file"},
      {{"--path", "empty.txt"}, {}, "TODO", {"empty.txt"}},
      // ripgreps disagree on what != means in a Unicode class.
      {{}, {}, "abc\\p{Script!=Greek}", {}, true, "!="},
      {{}, {}, "abc\\P{sc!=Greek}", {}, true, "!="},
      {{}, {}, "abc\\p{Greek}"},
      // A dirty path that is or passes through a link is never indexed: not
      // the outside file, and not a workspace file under a second name.
      {{"--dirty", "outside/secret.txt"}, {}, "tokeneps"},
      {{"--dirty", "outside"}, {}, "tokeneps"},
      {{"--dirty", "linkdir/f.txt"}, {}, "tokeneps"},
      {{"--dirty", "link.txt", "--dirty", "linkdir"}, {}, "tokeneps"},
      // One budget of backtracking for the whole request, not per attempt.
      {{"--path", "redos/lines.txt"}, {}, "(a+)+zzz", {"redos/lines.txt"}, true, "match limit"},
      {{"--multiline", "--path", "redos/span.txt"}, {"-U", "--multiline-dotall"}, "(a+)+zzz", {"redos/span.txt"},
       true, "match limit"},
      {{"--path", "redos/alt.txt"}, {}, "(a|aa)+zzz", {"redos/alt.txt"}, true, "match limit"},
  };
  // ripgrep's globs take precedence over its types: the type only decides
  // for files on which the globs have no opinion. "go" and "rust" are
  // defined alike in ripgrep and here.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> glob_type = {
      {{"--glob", "*.md", "--type", "go"}, {"-g", "*.md", "-t", "go"}},
      {{"--glob", "*.{go,s}", "--type", "go"}, {"-g", "*.{go,s}", "-t", "go"}},
      {{"--glob", "*.s", "--type", "rust"}, {"-g", "*.s", "-t", "rust"}},
      {{"--glob", "!*_test.go", "--type", "go"}, {"-g", "!*_test.go", "-t", "go"}},
      {{"--glob", "!vendor/", "--type", "rust"}, {"-g", "!vendor/", "-t", "rust"}},
      {{"--glob", "*.md !docs/", "--type", "rust"}, {"-g", "*.md", "-g", "!docs/", "-t", "rust"}},
      {{"--glob", "*.go,!asm/x.go", "--type", "go"}, {"-g", "*.go", "-g", "!asm/x.go", "-t", "go"}},
      {{"--glob", "asm/**", "--type", "rust"}, {"-g", "asm/**", "-t", "rust"}},
      {{"--glob", "*.md", "--type", "go", "--path", "docs"}, {"-g", "*.md", "-t", "go", "docs"}},
      {{"--glob", "*.rs", "--type", "go", "--path", "asm", "--path", "src"},
       {"-g", "*.rs", "-t", "go", "asm", "src"}},
  };
  for (const auto& [vg, rg] : glob_type) {
    Case c{vg, {}, "return"};
    for (const auto& a : rg) {
      // Positional paths are the values that follow no option.
      if (!a.starts_with("-") && (c.rg.empty() || (c.rg.back() != "-g" && c.rg.back() != "-t"))) {
        c.rg_paths.push_back(a);
      } else {
        c.rg.push_back(a);
      }
    }
    cases.push_back(c);
  }

  std::vector<std::string> rg_base = {"rg", "--hidden", "--color", "never", "--no-heading", "-H", "-n", "--sort", "path"};
  for (const auto g : walk::kExclusionGlobs) {
    rg_base.push_back("-g");
    rg_base.push_back("!" + std::string(g));
  }
  std::size_t answered = 0;
  for (const auto& c : cases) {
    std::vector<std::string> vg_args = {"search", "-e", c.pattern, "--root", ws_->path()};
    vg_args.insert(vg_args.end(), c.vg.begin(), c.vg.end());
    auto vg = testsupport::run_velgrep(vg_args, testsupport::isolated_env(home_->path()));
    const std::string what = c.pattern + " " + ::testing::PrintToString(c.vg);
    if (vg.status == 10) {
      EXPECT_THAT(vg.err, ::testing::HasSubstr("VELGREP_FALLBACK: ")) << what;
      EXPECT_THAT(vg.err, ::testing::HasSubstr(c.reason)) << what;
      EXPECT_EQ(vg.out, "") << what;
      if (!c.may_fall_back) ADD_FAILURE() << "unexpected fallback: " << what << "\n" << vg.err;
      continue;
    }
    EXPECT_EQ(c.reason, "") << "velgrep answered where it must decline: " << what;
    ASSERT_TRUE(vg.status == 0 || vg.status == 1) << what << "\n" << vg.err;
    std::vector<std::string> rg_args = rg_base;
    rg_args.insert(rg_args.end(), c.rg.begin(), c.rg.end());
    rg_args.push_back("-e");
    rg_args.push_back(c.pattern);
    // Always a path: without one, rg reads its (non-terminal) standard input.
    if (c.rg_paths.empty()) rg_args.push_back(".");
    rg_args.insert(rg_args.end(), c.rg_paths.begin(), c.rg_paths.end());
    testsupport::RunOptions ro = testsupport::isolated_env(home_->path());
    ro.cwd = ws_->path();
    auto rg = testsupport::run_process(rg_args, ro);
    ASSERT_TRUE(rg.status == 0 || rg.status == 1) << what << "\n" << rg.err;
    std::string mode = "content";
    if (std::find(c.rg.begin(), c.rg.end(), "-l") != c.rg.end()) mode = "files";
    if (std::find(c.rg.begin(), c.rg.end(), "--count-matches") != c.rg.end()) mode = "count";
    const auto ours = split_lines(vg.out);
    const auto theirs = normalize_rg(rg.out, mode);
    EXPECT_EQ(ours, theirs) << what;
    if (ours != theirs) {
      for (std::size_t i = 0; i < std::max(ours.size(), theirs.size()); ++i) {
        const std::string a = i < ours.size() ? ours[i] : "<none>", b = i < theirs.size() ? theirs[i] : "<none>";
        if (a != b) {
          ADD_FAILURE() << "first difference at line " << i << ":\n  velgrep: " << a << "\n  rg:      " << b;
          break;
        }
      }
    }
    EXPECT_EQ(vg.status, rg.status) << what;
    ++answered;
  }
  EXPECT_EQ(answered, std::count_if(cases.begin(), cases.end(), [](const Case& c) { return !c.may_fall_back; }));
}

// A workspace whose own path is not UTF-8: its index is saved with the root
// as display text, and must still be found current by the next searches
// (not rebuilt each time), which answer as ripgrep does.
TEST(SearchParityRoot, RootThatIsNotUtf8KeepsItsIndex) {
  TempDir base, home;
  const std::string root = base / "nonutf\xFF";
  testsupport::write_tree(root, {{"a.txt", "rootword one\n"}, {"sub/b.txt", "two rootword\n"}});
  const auto env = testsupport::isolated_env(home.path());
  testsupport::RunOptions in_root = env;
  in_root.cwd = root;
  auto rg = testsupport::run_process({"rg", "--hidden", "--no-heading", "-H", "-n", "-e", "rootword", "."}, in_root);
  ASSERT_EQ(rg.status, 0) << rg.err;
  for (int i = 0; i < 3; ++i) {
    auto vg = testsupport::run_velgrep({"search", "-e", "rootword", "--root", root}, env);
    ASSERT_EQ(vg.status, 0) << vg.err;
    EXPECT_EQ(split_lines(vg.out), normalize_rg(rg.out, "content"));
    EXPECT_EQ(vg.err.find("indexing") != std::string::npos, i == 0) << "search " << i << ": " << vg.err;
  }
  auto snapshot = testsupport::run_velgrep({"snapshot-dirty-paths", "--root", root}, env);
  EXPECT_EQ(snapshot.status, 0) << snapshot.err;
  EXPECT_EQ(snapshot.out, "");
}

}  // namespace
