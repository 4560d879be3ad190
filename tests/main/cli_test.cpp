/*
 * Checks the velgrep command line at two levels. The Parse tests call cli::parse in-process and
 * inspect the typed command it returns, so they cover defaults, spellings and repeated options
 * without running a command. The Binary tests start the real executable and look at exit status
 * and both output streams, which is where help texts and usage errors become visible. The last
 * group runs the CMake version script on a scratch tree, before and after that tree gets a commit.
 */
#include "main/cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/process.h"
#include "walk/walk.h"

namespace {

using testsupport::run_velgrep;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Parses arguments that are expected to be valid. A status instead of a Cli is recorded as a
// failure, but ADD_FAILURE does not stop the test, so a default Cli is returned and the caller's
// checks still run on it.
cli::Cli parse_ok(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/local/bin/velgrep");
  std::vector<char*> argv;
  // These pointers refer to the strings' own buffers, so args must not grow or be reassigned from
  // here until parse returns.
  for (auto& a : args) argv.push_back(a.data());
  // The usual argv convention: a null pointer closes the array but is not counted, which is why
  // argc comes from args.size() and not argv.size().
  argv.push_back(nullptr);
  auto out = cli::parse(static_cast<int>(args.size()), argv.data());
  if (auto* status = std::get_if<int>(&out)) {
    ADD_FAILURE() << "parse ended with status " << *status;
    return {};
  }
  return std::get<cli::Cli>(out);
}

TEST(Parse, SearchDefaults) {
  auto c = parse_ok({"search", "-e", "foo"});
  const auto& s = std::get<cli::Search>(c.command).cmd;
  EXPECT_EQ(s.pattern, "foo");
  EXPECT_EQ(s.root, ".");
  EXPECT_FALSE(s.index);
  EXPECT_EQ(s.after + s.before + s.context + s.offset, 0u);
  EXPECT_FALSE(s.head_limit);
  EXPECT_EQ(s.output_mode, "content");
  EXPECT_FALSE(s.case_insensitive || s.multiline || s.rebuild || s.refresh);
  EXPECT_TRUE(s.paths.empty() && s.dirty.empty() && !s.glob && !s.type);
}

TEST(Parse, SearchValueForms) {
  // Mixes the ways to attach a value: after '=', directly after a short name, or as the next
  // argument. Only the first '=' separates, so --pattern=a=b yields "a=b".
  auto c = parse_ok({"search", "--pattern=a=b", "-A3", "--before=2", "-C", "0", "--path", "src", "--path=",
                     "--path", "lib", "--glob=", "--head-limit", "0", "--offset=007", "-i", "--multiline",
                     "--dirty", "x.ts", "--dirty", "x.ts", "--output-mode", "Count", "--type", " rs "});
  const auto& s = std::get<cli::Search>(c.command).cmd;
  EXPECT_EQ(s.pattern, "a=b");
  EXPECT_EQ(s.after, 3u);
  EXPECT_EQ(s.before, 2u);
  EXPECT_EQ(s.context, 0u);
  // An empty --path= keeps its place between its neighbours instead of being dropped.
  EXPECT_EQ(s.paths, (std::vector<std::string>{"src", "", "lib"}));
  EXPECT_EQ(s.glob, std::optional<std::string>(""));
  // Zero is a given value here, distinct from the unset limit that SearchDefaults expects.
  EXPECT_EQ(s.head_limit, std::optional<std::uint64_t>(0));
  EXPECT_EQ(s.offset, 7u);
  EXPECT_TRUE(s.case_insensitive && s.multiline);
  EXPECT_EQ(s.dirty, (std::vector<std::string>{"x.ts", "x.ts"}));
  EXPECT_EQ(s.output_mode, "Count");  // interpreted by the handler, not here
  EXPECT_EQ(s.type, std::optional<std::string>(" rs "));
  // An explicitly empty pattern parses; leaving out the pattern altogether is the usage error
  // listed in HelpAndUsageErrors.
  auto empty = parse_ok({"search", "-e", ""});
  EXPECT_EQ(std::get<cli::Search>(empty.command).cmd.pattern, "");
}

TEST(Parse, OtherSubcommands) {
  // The command is taken by value because the Cli from parse_ok is a temporary that ends with this
  // statement; a reference into it would dangle.
  auto bench = std::get<cli::Bench>(parse_ok({"bench"}).command).cmd;
  EXPECT_EQ(bench.iters, 3u);
  EXPECT_EQ(bench.root, ".");
  EXPECT_TRUE(bench.pattern.empty());
  auto bench2 = std::get<cli::Bench>(
      parse_ok({"bench", "--pattern", "a", "--pattern", "b", "--iters", "0", "--rg", "/x/rg"}).command).cmd;
  EXPECT_EQ(bench2.pattern, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(bench2.iters, 0u);
  EXPECT_EQ(bench2.rg, std::optional<std::string>("/x/rg"));
  auto index = std::get<cli::Index>(parse_ok({"index", "--root", "/w", "--index", "rel/dir"}).command).cmd;
  EXPECT_EQ(index.root, "/w");
  EXPECT_EQ(index.index, std::optional<std::string>("rel/dir"));
  EXPECT_EQ(std::get<cli::SnapshotDirtyPaths>(parse_ok({"snapshot-dirty-paths"}).command).cmd.root, ".");
  EXPECT_EQ(std::get<cli::FilterPaths>(parse_ok({"filter-paths", "--root=/r"}).command).cmd.root, "/r");
  EXPECT_TRUE(std::holds_alternative<cli::SnapshotChangedPaths>(parse_ok({"snapshot-changed-paths"}).command));
}

// Through the real binary: which stream, which status, no handler output.
TEST(Binary, HelpAndUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    bool on_stdout;       // the text goes to standard output (else the error stream)
    std::string contains;
  };
  // Counts must be plain decimal digits that fit: a sign, a hex prefix, a leading space and a
  // number beyond 64 bits are each refused. Errors name the long option even when the short one
  // was typed, so -A is reported as --after. Two spellings of one flag count as a repeat, as -i
  // with --case-insensitive shows.
  const std::vector<Case> cases = {
      {{}, 2, false, "Usage: velgrep"},
      {{"--help"}, 0, true, "Velmora search index. Not a ripgrep replacement"},
      {{"-h"}, 0, true, "Answer a grep from the index, or print VELGREP_FALLBACK and exit 10"},
      {{"search", "--help"}, 0, true, "Regular expression (same role as Velmora grep `pattern` / rg -e)"},
      {{"index", "-h"}, 0, true, "Directory for the on-disk index. Defaults to .git/velgrep/<HEAD>"},
      {{"bench", "--help"}, 0, true, "Same as Velmora: `.` matches newlines (`rg -U --multiline-dotall`)"},
      {{"search"}, 2, false, "--pattern is required"},
      {{"search", "-e", "a", "-e", "b"}, 2, false, "--pattern"},
      {{"search", "-e", "a", "--head-limit", "x"}, 2, false, "--head-limit"},
      {{"search", "-e", "a", "--head-limit", "-1"}, 2, false, "--head-limit"},
      {{"search", "-e", "a", "-A", "0x3"}, 2, false, "--after"},
      {{"search", "-e", "a", "-A", "+3"}, 2, false, "--after"},
      {{"search", "-e", "a", "-A", " 3"}, 2, false, "--after"},
      {{"search", "-e", "a", "-A", "99999999999999999999999"}, 2, false, "--after"},
      {{"search", "-e", "a", "-A"}, 2, false, "--after"},
      {{"search", "-e", "a", "-A", "1", "-A", "2"}, 2, false, "--after"},
      {{"search", "-e", "a", "-i", "--case-insensitive"}, 2, false, "--case-insensitive"},
      {{"search", "-e", "a", "--rebuild", "--rebuild"}, 2, false, "--rebuild"},
      {{"search", "-e", "a", "--glob", "x", "--glob", "y"}, 2, false, "--glob"},
      {{"search", "-e", "a", "--root", ""}, 2, false, "--root"},
      {{"search", "-e", "\xFF"}, 2, false, "UTF-8"},
      {{"search", "-e", "a", "--bogus"}, 2, false, "--bogus"},
      {{"bogus"}, 2, false, "bogus"},
      {{"filter-paths", "--index", "x"}, 2, false, "--index"},
      {{"bench", "-e", "x"}, 2, false, "-e"},
  };
  for (const auto& c : cases) {
    auto r = run_velgrep(c.args);
    // Brackets keep empty arguments and stray blanks visible in a failure message, for example
    // [search][-e][a][-A][ 3].
    std::string what;
    for (const auto& a : c.args) what += "[" + a + "]";
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
    EXPECT_THAT(c.on_stdout ? r.out : r.err, HasSubstr(c.contains)) << what;
    // The other stream must stay completely empty, so help never leaks into the error stream nor
    // an error into standard output.
    EXPECT_EQ(c.on_stdout ? r.err : r.out, "") << what;
  }
}

// The phrases are matched as unbroken substrings, so a line wrap inside one of them fails this
// test even if the wording is unchanged.
TEST(Binary, TopLevelHelpListsAboutTextsOfThreeCommands) {
  auto r = run_velgrep({"--help"});
  EXPECT_THAT(r.out, HasSubstr("Walk the workspace and write `index.bin` + `postings.bin`"));
  EXPECT_THAT(r.out, HasSubstr("Compare warm velgrep against ripgrep on a workspace"));
  EXPECT_THAT(r.out, HasSubstr("snapshot-dirty-paths"));
  auto search = run_velgrep({"search", "--help"});
  EXPECT_THAT(search.out, HasSubstr("0 means unlimited, matching Velmora"));
  EXPECT_THAT(search.out, HasSubstr("AFTER=0"));
}

// Every option says what it is for; --version and --exclusion-globs answer
// on standard output without a subcommand.
TEST(Binary, EveryOptionHasHelpAndTheTopLevelAnswers) {
  for (const char* sub : {"index", "search", "bench", "filter-paths", "snapshot-changed-paths",
                          "snapshot-dirty-paths"}) {
    auto r = run_velgrep({sub, "--help"});
    ASSERT_EQ(r.status, 0) << sub;
    // Scanning starts at the options heading so that the usage text above it is not taken for
    // option lines.
    std::size_t from = r.out.find("Options:");
    ASSERT_NE(from, std::string::npos) << sub;
    std::string_view rest = std::string_view(r.out).substr(from);
    // An option line without a description ends in its names and value.
    for (std::size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1)) {
      const std::string_view line = rest.substr(0, nl);
      if (!line.starts_with("  -")) continue;
      // The search starts at column 2 to step over the indentation. In "  -h,--help    Text" the
      // gap is found at column 11, and something other than blanks must follow it.
      const std::size_t gap = line.find("  ", 2);
      const bool described = gap != std::string_view::npos && line.find_first_not_of(' ', gap) != std::string_view::npos;
      // CLI11 moves a description to the next line after a long name.
      const bool wrapped = rest.substr(nl + 1).starts_with("                 ");
      EXPECT_TRUE(described || wrapped) << sub << ": " << line;
    }
  }
  EXPECT_THAT(run_velgrep({"search", "--help"}).out, HasSubstr("files_with_matches"));
  EXPECT_THAT(run_velgrep({"search", "--help"}).out, HasSubstr("typescript"));

  auto version = run_velgrep({"--version"});
  EXPECT_EQ(version.status, 0);
  // MatchesRegex must match the whole output, so nothing may come before the name or after the
  // single newline.
  EXPECT_THAT(version.out, ::testing::MatchesRegex("velgrep [0-9]+\\.[0-9]+\\.[0-9]+ \\(commit ([0-9a-f]{12}|unknown)\\)\n"));
  EXPECT_EQ(version.err, "");

  auto globs = run_velgrep({"--exclusion-globs"});
  EXPECT_EQ(globs.status, 0);
  std::string want;
  // Built from the same table the walk code exports, so the test pins order and one glob per line
  // without repeating the list.
  for (const auto g : walk::kExclusionGlobs) want.append(g).append("\n");
  EXPECT_EQ(globs.out, want);
}

// The version's commit comes from the source tree's own .git at build time,
// and a tree without one (an unpacked tarball) says so.
TEST(VersionScript, NamesTheTreesCommitOrUnknown) {
  testsupport::TempDir tree;
  auto generate = [&] {
    // CMake needs the -D definitions ahead of -P, or the script would not see them.
    auto r = testsupport::run_process({"cmake", "-DSRC=" + tree.path(), "-DOUT=" + (tree / "v.cpp"),
                                       "-DVERSION=1.2.3", "-P", VELGREP_SOURCE_DIR "/cmake/version.cmake"});
    EXPECT_EQ(r.status, 0) << r.err;
    return testsupport::read_file(tree / "v.cpp");
  };
  // This has to run before git init below, while the tree still has no repository.
  EXPECT_THAT(generate(), HasSubstr("\"velgrep 1.2.3 (commit unknown)\""));
  testsupport::RunOptions o;
  o.cwd = tree.path();
  // Keeps the machine's own git settings out of the result; the commit therefore gets its identity
  // through -c options.
  o.env = {{"HOME", tree.path()}, {"GIT_CONFIG_NOSYSTEM", "1"}};
  auto init = testsupport::run_shell(
      "git init -q && git -c user.name=t -c user.email=t@t commit -q --allow-empty -m x && git rev-parse --short=12 HEAD",
      o);
  ASSERT_EQ(init.status, 0) << init.err;
  // Generating again into the same v.cpp must replace the earlier "unknown". The substr drops the
  // newline that follows the 12 digits from rev-parse.
  EXPECT_THAT(generate(), HasSubstr("(commit " + init.out.substr(0, 12) + ")"));
}

// A bad value inside a subcommand brings up that subcommand's usage line, not just the top-level
// one, plus a pointer to --help.
TEST(Binary, UsageErrorShowsUsageOfTheSubcommand) {
  auto r = run_velgrep({"search", "-e", "a", "--offset", "x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("Usage: velgrep search"));
  EXPECT_THAT(r.err, HasSubstr("--help"));
}

}  // namespace
