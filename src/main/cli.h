// The command line: the options records of every subcommand and the parser
// that fills them. The definition lives in one place (cli.cpp) and is handed
// to CLI11.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace cli {

struct IndexCmd {
  std::string root = ".";
  std::optional<std::string> index;
  bool rebuild = false;
  std::uint64_t threads = 0;  // -j: 0 is one worker per available CPU
};

struct SearchCmd {
  std::string pattern;
  std::string root = ".";
  std::optional<std::string> index;
  bool case_insensitive = false;
  bool multiline = false;
  std::uint64_t after = 0;
  std::uint64_t before = 0;
  std::uint64_t context = 0;
  std::optional<std::string> glob;
  std::vector<std::string> paths;
  std::optional<std::string> type;
  std::string output_mode = "content";
  std::optional<std::uint64_t> head_limit;
  std::uint64_t offset = 0;
  bool rebuild = false;
  bool refresh = false;
  std::vector<std::string> dirty;
  std::uint64_t threads = 0;
};

struct BenchCmd {
  std::string root = ".";
  std::optional<std::string> index;
  std::optional<std::string> rg;
  std::vector<std::string> pattern;
  std::uint64_t iters = 3;
  bool rebuild = false;
  bool refresh = false;
  bool multiline = false;
  std::uint64_t threads = 0;
};

struct FilterPathsCmd {
  std::string root = ".";
};

// One variant per subcommand, in declaration (and help) order.
struct Index { IndexCmd cmd; };
struct Search { SearchCmd cmd; };
struct Bench { BenchCmd cmd; };
struct FilterPaths { FilterPathsCmd cmd; };
struct SnapshotChangedPaths { FilterPathsCmd cmd; };
struct SnapshotDirtyPaths { FilterPathsCmd cmd; };

using Command = std::variant<Index, Search, Bench, FilterPaths, SnapshotChangedPaths, SnapshotDirtyPaths>;

struct Cli {
  Command command;
};

// Either the parsed command line, or the exit status of a parse that already
// ended the run: help on standard output (0), no arguments or a usage error
// on the error stream (2).
using ParseOutcome = std::variant<Cli, int>;

ParseOutcome parse(int argc, char** argv);

}  // namespace cli
