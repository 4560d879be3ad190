#include "main/cli.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <sstream>
#include <string_view>

#include "core/utf8.h"

namespace cli {

namespace {

constexpr const char* kAbout =
    "Velmora search index. Not a ripgrep replacement: looks up candidate files, verifies with "
    "regex, falls back when the pattern cannot be indexed.";

// Value checks beyond what CLI11 does itself. Each returns an error text, or
// "" for a good value.
const CLI::Validator kText(
    [](std::string& v) -> std::string {
      if (auto e = core::utf8_error(v)) return "value is not valid UTF-8: " + *e;
      return {};
    },
    "", "text");

const CLI::Validator kPath(
    [](std::string& v) -> std::string { return v.empty() ? "a path must not be empty" : ""; }, "", "path");

bool parse_count(std::string_view v, std::uint64_t* out) {
  if (v.empty()) return false;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return false;
    n = n * 10 + d;
  }
  *out = n;
  return true;
}

const CLI::Validator kCount(
    [](std::string& v) -> std::string {
      std::uint64_t n;
      if (!parse_count(v, &n)) return "'" + v + "' is not a decimal unsigned integer";
      return {};
    },
    "", "count");

// Raw option values, converted into the records after a successful parse.
struct Counts {
  std::string after = "0", before = "0", context = "0", offset = "0", iters = "3";
  std::optional<std::string> head_limit;
};

std::uint64_t count(const std::string& v) {
  std::uint64_t n = 0;
  parse_count(v, &n);
  return n;
}

CLI::Option* flag(CLI::App* app, const std::string& names, bool& target, const std::string& help = "") {
  return app->add_flag(names, target, help)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

template <class T>
CLI::Option* single(CLI::App* app, const std::string& names, T& target, const std::string& value_name,
                    const std::string& help = "") {
  return app->add_option(names, target, help)
      ->type_name(value_name)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

template <class T>
CLI::Option* repeated(CLI::App* app, const std::string& names, std::vector<T>& target,
                      const std::string& value_name, const std::string& help = "") {
  return app->add_option(names, target, help)
      ->type_name(value_name)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false);
}

// CLI11 reads "--name=" as a missing value; the value there is the empty text.
std::vector<std::string> split_empty_long_values(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string_view a(argv[i]);
    if (a == "--") {
      for (; i < argc; ++i) args.emplace_back(argv[i]);
      break;
    }
    const auto eq = a.find('=');
    if (a.starts_with("--") && eq != std::string_view::npos && eq + 1 == a.size() && eq > 2) {
      args.emplace_back(a.substr(0, eq));
      args.emplace_back();
    } else {
      args.emplace_back(a);
    }
  }
  return args;
}

std::string program_name(const char* argv0) {
  std::string_view p(argv0 ? argv0 : "velgrep");
  const auto slash = p.rfind('/');
  if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
  return p.empty() ? "velgrep" : std::string(p);
}

void usage_error(const CLI::App& top, const CLI::App* concerned, const std::string& message) {
  std::ostringstream err;
  const CLI::App* app = concerned ? concerned : &top;
  std::string name = top.get_name();
  if (app != &top) name += " " + app->get_name();
  err << "error: " << message << "\n\n"
      << CLI::Formatter().make_usage(app, name) << "\n"
      << "For more information, try '--help'.\n";
  std::cerr << err.str() << std::flush;
}

}  // namespace

ParseOutcome parse(int argc, char** argv) {
  CLI::App app{kAbout, program_name(argc > 0 ? argv[0] : nullptr)};
  app.require_subcommand(1);
  app.fallthrough(false);
  app.set_help_flag("-h,--help", "Print help");

  Cli out{Index{}};
  IndexCmd index_cmd;
  SearchCmd search_cmd;
  BenchCmd bench_cmd;
  FilterPathsCmd filter_cmd, changed_cmd, dirty_cmd;
  Counts search_counts, bench_counts;

  auto* index = app.add_subcommand("index", "Walk the workspace and write `index.bin` + `postings.bin`");
  single(index, "--root", index_cmd.root, "ROOT", "Workspace root to index")->check(kPath)->default_str(".");
  single(index, "--index", index_cmd.index, "INDEX",
         "Directory for the on-disk index. Defaults to .git/velgrep/<HEAD> or .velmora/search-index")
      ->check(kPath);

  auto* search =
      app.add_subcommand("search", "Answer a grep from the index, or print VELGREP_FALLBACK and exit 10");
  single(search, "-e,--pattern", search_cmd.pattern, "PATTERN",
         "Regular expression (same role as Velmora grep `pattern` / rg -e)")
      ->required()
      ->check(kText);
  single(search, "--root", search_cmd.root, "ROOT")->check(kPath)->default_str(".");
  single(search, "--index", search_cmd.index, "INDEX")->check(kPath);
  flag(search, "-i,--case-insensitive", search_cmd.case_insensitive);
  flag(search, "--multiline", search_cmd.multiline,
       "`.` matches newlines. Uses the index (candidate files), then prints the span");
  single(search, "-A,--after", search_counts.after, "AFTER")->check(kCount)->default_str("0");
  single(search, "-B,--before", search_counts.before, "BEFORE")->check(kCount)->default_str("0");
  single(search, "-C,--context", search_counts.context, "CONTEXT")->check(kCount)->default_str("0");
  single(search, "--glob", search_cmd.glob, "GLOB")->check(kText);
  repeated(search, "--path", search_cmd.paths, "REL",
           "Restrict search to these workspace-relative files or directories (repeatable)")
      ->check(kText);
  single(search, "--type", search_cmd.type, "TYPE")->check(kText);
  single(search, "--output-mode", search_cmd.output_mode, "OUTPUT_MODE")->check(kText)->default_str("content");
  single(search, "--head-limit", search_counts.head_limit, "HEAD_LIMIT", "0 means unlimited, matching Velmora")
      ->check(kCount);
  single(search, "--offset", search_counts.offset, "OFFSET")->check(kCount)->default_str("0");
  flag(search, "--rebuild", search_cmd.rebuild, "Rebuild the index before searching");
  flag(search, "--refresh", search_cmd.refresh,
       "Walk the tree and overlay new/edited/deleted files (off by default)");
  repeated(search, "--dirty", search_cmd.dirty, "DIRTY",
           "Overlay only these relative paths (repeatable). For Velmora after writes")
      ->check(kText);

  auto* bench = app.add_subcommand("bench", "Compare warm velgrep against ripgrep on a workspace");
  single(bench, "--root", bench_cmd.root, "ROOT")->check(kPath)->default_str(".");
  single(bench, "--index", bench_cmd.index, "INDEX")->check(kPath);
  single(bench, "--rg", bench_cmd.rg, "RG")->check(kPath);
  repeated(bench, "--pattern", bench_cmd.pattern, "PATTERN",
           "Repeatable. Defaults to Velmora-style agent patterns plus one fallback")
      ->check(kText);
  single(bench, "--iters", bench_counts.iters, "ITERS")->check(kCount)->default_str("3");
  flag(bench, "--rebuild", bench_cmd.rebuild);
  flag(bench, "--refresh", bench_cmd.refresh);
  flag(bench, "--multiline", bench_cmd.multiline,
       "Same as Velmora: `.` matches newlines (`rg -U --multiline-dotall`)");

  auto* filter = app.add_subcommand("filter-paths");
  single(filter, "--root", filter_cmd.root, "ROOT")->check(kPath)->default_str(".");
  auto* changed = app.add_subcommand("snapshot-changed-paths");
  single(changed, "--root", changed_cmd.root, "ROOT")->check(kPath)->default_str(".");
  auto* dirty = app.add_subcommand("snapshot-dirty-paths");
  single(dirty, "--root", dirty_cmd.root, "ROOT")->check(kPath)->default_str(".");

  for (auto* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    sub->set_help_flag("-h,--help", "Print help");
  }

  if (argc <= 1) {
    std::cerr << app.help() << std::flush;
    return 2;
  }

  std::vector<std::string> args = split_empty_long_values(argc, argv);
  if (!args.empty() && !args[0].starts_with("-")) {
    bool known = false;
    for (const auto* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
      known = known || sub->get_name() == args[0];
    }
    if (!known) {
      usage_error(app, nullptr, "unrecognized subcommand '" + args[0] + "'");
      return 2;
    }
  }

  try {
    std::reverse(args.begin(), args.end());  // CLI11 consumes the vector from the back
    app.parse(args);
  } catch (const CLI::CallForHelp&) {
    const CLI::App* shown = &app;
    for (const auto* sub : app.get_subcommands()) shown = sub;
    std::cout << (shown == &app ? app.help() : shown->help(app.get_name())) << std::flush;
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All) << std::flush;
    return 0;
  } catch (const CLI::ParseError& e) {
    const CLI::App* concerned = nullptr;
    for (const auto* sub : app.get_subcommands()) concerned = sub;
    usage_error(app, concerned, e.what());
    return 2;
  }

  if (index->parsed()) {
    out.command = Index{index_cmd};
  } else if (search->parsed()) {
    search_cmd.after = count(search_counts.after);
    search_cmd.before = count(search_counts.before);
    search_cmd.context = count(search_counts.context);
    search_cmd.offset = count(search_counts.offset);
    if (search_counts.head_limit) search_cmd.head_limit = count(*search_counts.head_limit);
    out.command = Search{search_cmd};
  } else if (bench->parsed()) {
    bench_cmd.iters = count(bench_counts.iters);
    out.command = Bench{bench_cmd};
  } else if (filter->parsed()) {
    out.command = FilterPaths{filter_cmd};
  } else if (changed->parsed()) {
    out.command = SnapshotChangedPaths{changed_cmd};
  } else {
    out.command = SnapshotDirtyPaths{dirty_cmd};
  }
  return out;
}

}  // namespace cli
