/*
 * Turns argv into the filled options record of one subcommand, or into the exit status of a run
 * that is already over. Each define function creates a record on the heap and binds CLI11 options
 * to its fields; the function returned by take keeps that record alive and later copies it into
 * the Command variant. parse defines the subcommands first, lets run_parser feed the arguments to
 * CLI11, and only then asks the subcommand that was parsed for its record. Help and printed
 * answers go to standard output with status 0, usage errors to the error stream with status 2.
 */
#include "main/cli.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string_view>

#include "core/utf8.h"
#include "main/version.h"
#include "search/filters.h"
#include "walk/walk.h"

namespace cli {

namespace {

constexpr const char* kAbout =
    "Velmora search index. Not a ripgrep replacement: looks up candidate files, verifies with "
    "regex, falls back when the pattern cannot be indexed.";

constexpr const char* kIndexHelp =
    "Directory for the on-disk index. Defaults to .git/velgrep/<HEAD> or .velmora/search-index";

// Joins the names that the search code reports, so the help text follows that list without a
// second copy here.
std::string type_help() {
  std::string names;
  for (const auto name : search::type_names()) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return "Search only files of this type: " + names + "; any other name falls back to ripgrep";
}

// Value checks beyond what CLI11 does itself. Each returns an error text, or
// "" for a good value.
const CLI::Validator kText(
    [](std::string& v) -> std::string {
      // CLI11 takes a non-empty return as a failed check and throws a ParseError, which run_parser
      // turns into a usage error and status 2.
      if (auto e = core::utf8_error(v)) return "value is not valid UTF-8: " + *e;
      return {};
    },
    "", "text");

// This check also refuses "--root=", which split_empty_long_values hands on as an option followed
// by an empty value.
const CLI::Validator kPath(
    [](std::string& v) -> std::string { return v.empty() ? "a path must not be empty" : ""; }, "", "path");

// Accepts digits alone: no sign, space, prefix or fraction. `*out` is written only on success, so
// a refused value leaves the target as it was.
bool parse_count(std::string_view v, std::uint64_t* out) {
  if (v.empty()) return false;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently. With n =
    // 1844674407370955161, a next digit of 5 gives exactly UINT64_MAX and passes; for 6 the limit
    // drops to 1844674407370955160 and the value is refused.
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

// A count option: a decimal unsigned integer, validated by kCount before the
// value is stored.
CLI::Option* count(CLI::App* app, const std::string& names, std::uint64_t& target, const std::string& value_name,
                   const std::string& help) {
  // The value arrives as text so that parse_count, not CLI11's own number conversion, decides what
  // a count looks like. The callback can ignore the result because kCount has already passed the
  // same text. The default shown in help is read from the target now, before any parsing, so the
  // record's initial value is the only place to change it.
  return app
      ->add_option_function<std::string>(names, [&target](const std::string& v) { parse_count(v, &target); }, help)
      ->type_name(value_name)
      ->check(kCount)
      ->default_str(std::to_string(target))
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

// For counts where absence means something: the target stays empty unless the option is given, so
// "--head-limit 0" differs from no --head-limit at all. No default is shown in help for the same
// reason.
CLI::Option* count(CLI::App* app, const std::string& names, std::optional<std::uint64_t>& target,
                   const std::string& value_name, const std::string& help) {
  return app
      ->add_option_function<std::string>(
          names, [&target](const std::string& v) { parse_count(v, &target.emplace()); }, help)
      ->type_name(value_name)
      ->check(kCount)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

// The Throw policy makes a flag given twice a usage error, as for the options that take one value.
CLI::Option* flag(CLI::App* app, const std::string& names, bool& target, const std::string& help = "") {
  return app->add_flag(names, target, help)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

// T is a string or an optional string. An optional one stays empty when the option is absent,
// which lets a handler tell a default from a value that was given.
template <class T>
CLI::Option* single(CLI::App* app, const std::string& names, T& target, const std::string& value_name,
                    const std::string& help = "") {
  return app->add_option(names, target, help)
      ->type_name(value_name)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

// Each occurrence takes exactly one value and all are gathered in order: "--path a --path b" gives
// {a, b}. Without the limit on extra arguments, a vector option would also swallow the words after
// its value.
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
    // Everything from "--" on is copied unchanged, the "--" included; what follows it is no
    // option, even if it ends in "=".
    if (a == "--") {
      for (; i < argc; ++i) args.emplace_back(argv[i]);
      break;
    }
    const auto eq = a.find('=');
    // Only a first "=" that is also the last character counts. "--glob=" becomes "--glob" and an
    // empty argument, "--glob=a=" stays whole because its first "=" is followed by text, and "--="
    // stays whole because it has no name.
    if (a.starts_with("--") && eq != std::string_view::npos && eq + 1 == a.size() && eq > 2) {
      args.emplace_back(a.substr(0, eq));
      args.emplace_back();
    } else {
      args.emplace_back(a);
    }
  }
  return args;
}

// Keeps what follows the last slash: "/usr/bin/velgrep" gives "velgrep". A null argv0, or one that
// ends in a slash, falls back to the fixed name.
std::string program_name(const char* argv0) {
  std::string_view p(argv0 ? argv0 : "velgrep");
  const auto slash = p.rfind('/');
  if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
  return p.empty() ? "velgrep" : std::string(p);
}

// Shows the usage line of the subcommand concerned, under its full name such as "velgrep search",
// or that of the whole program when `concerned` is null. It only prints; the caller chooses the
// status.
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

// One subcommand: its definition inside the parser, and its filled record
// once a parse has succeeded. The record lives beside the definition, which
// binds to its fields.
struct Subcommand {
  // Owned by the main CLI::App, so it is valid only as long as that object lives.
  CLI::App* app;
  // Copies the record at the moment of the call; before a successful parse it would give the
  // defaults.
  std::function<Command()> record;
};

// The lambda shares ownership of the record. The options hold plain references to its fields, so
// without this the record would die with the define function and parsing would write to freed
// memory.
template <class Variant, class Record>
std::function<Command()> take(std::shared_ptr<Record> r) {
  return [r] { return Command{Variant{*r}}; };
}

// The worker count of the commands that use the pool.
void threads_option(CLI::App* sub, std::uint64_t& threads) {
  count(sub, "-j,--threads", threads, "N",
        "Worker threads. 0 means one per CPU this process may run on; 1 starts no thread");
}

// The option of every subcommand: the workspace root.
void root_option(CLI::App* sub, std::string& root, const std::string& help) {
  // default_str changes only the help text; the actual default is the record's initial value, and
  // the two must agree.
  single(sub, "--root", root, "ROOT", help)->check(kPath)->default_str(".");
}

Subcommand define_index(CLI::App& app) {
  auto r = std::make_shared<IndexCmd>();
  auto* sub = app.add_subcommand("index", "Walk the workspace and write `index.bin` + `postings.bin`");
  root_option(sub, r->root, "Workspace root to index");
  single(sub, "--index", r->index, "INDEX", kIndexHelp)->check(kPath);
  flag(sub, "--rebuild", r->rebuild,
       "Build from scratch. Without it, files unchanged since the index of another commit was written "
       "keep their trigrams from there");
  threads_option(sub, r->threads);
  return {sub, take<Index>(r)};
}

Subcommand define_search(CLI::App& app) {
  auto r = std::make_shared<SearchCmd>();
  auto* sub = app.add_subcommand("search", "Answer a grep from the index, or print VELGREP_FALLBACK and exit 10");
  // Without a pattern CLI11 reports a missing required option, so the search handler is not
  // reached.
  single(sub, "-e,--pattern", r->pattern, "PATTERN", "Regular expression (same role as Velmora grep `pattern` / rg -e)")
      ->required()
      ->check(kText);
  root_option(sub, r->root, "Workspace root to search; --path, --glob and the output are relative to it");
  single(sub, "--index", r->index, "INDEX", kIndexHelp)->check(kPath);
  flag(sub, "-i,--case-insensitive", r->case_insensitive, "Match letters of either case, as rg -i does");
  flag(sub, "--multiline", r->multiline,
       "`.` matches newlines. Uses the index (candidate files), then prints the span");
  count(sub, "-A,--after", r->after, "AFTER", "Lines of context to print after each matching line");
  count(sub, "-B,--before", r->before, "BEFORE", "Lines of context to print before each matching line");
  count(sub, "-C,--context", r->context, "CONTEXT",
        "Lines of context before and after each matching line; unless 0, replaces -A and -B");
  single(sub, "--glob", r->glob, "GLOB",
         "Search only paths matching these globs (rg -g; split at white space and commas, \"!\" excludes)")
      ->check(kText);
  repeated(sub, "--path", r->paths, "REL",
           "Restrict search to these workspace-relative files or directories (repeatable)")
      ->check(kText);
  single(sub, "--type", r->type, "TYPE", type_help())->check(kText);
  // Only the encoding is checked here: an unknown mode must get through, since it means content
  // and is no usage error.
  single(sub, "--output-mode", r->output_mode, "OUTPUT_MODE",
         "content (matching lines), files_with_matches (paths) or count (path:count); any other value means content")
      ->check(kText)
      ->default_str("content");
  count(sub, "--head-limit", r->head_limit, "HEAD_LIMIT", "0 means unlimited, matching Velmora");
  count(sub, "--offset", r->offset, "OFFSET", "Skip this many output lines (or paths, or counts) first");
  flag(sub, "--rebuild", r->rebuild,
       "Rebuild the index from scratch before searching, ignoring the indexes of other commits");
  flag(sub, "--refresh", r->refresh, "Walk the tree and overlay new/edited/deleted files (off by default)");
  repeated(sub, "--dirty", r->dirty, "DIRTY", "Overlay only these relative paths (repeatable). For Velmora after writes")
      ->check(kText);
  threads_option(sub, r->threads);
  return {sub, take<Search>(r)};
}

Subcommand define_bench(CLI::App& app) {
  auto r = std::make_shared<BenchCmd>();
  auto* sub = app.add_subcommand("bench", "Compare warm velgrep against ripgrep on a workspace");
  root_option(sub, r->root, "Workspace root to search");
  single(sub, "--index", r->index, "INDEX", kIndexHelp)->check(kPath);
  single(sub, "--rg", r->rg, "RG", "The ripgrep to compare with (default: $RG_PATH, else rg on the search path)")
      ->check(kPath);
  // Not required: bench_cmd takes an empty list as a request for the default patterns.
  repeated(sub, "--pattern", r->pattern, "PATTERN",
           "Repeatable. Defaults to Velmora-style agent patterns plus one fallback")
      ->check(kText);
  count(sub, "--iters", r->iters, "ITERS", "Timed runs of each pattern by each program; the median is shown");
  flag(sub, "--rebuild", r->rebuild, "Rebuild the index before timing");
  flag(sub, "--refresh", r->refresh, "Overlay new/edited/deleted files before timing, as search --refresh");
  flag(sub, "--multiline", r->multiline, "Same as Velmora: `.` matches newlines (`rg -U --multiline-dotall`)");
  threads_option(sub, r->threads);
  return {sub, take<Bench>(r)};
}

// The three path commands read their lists from standard input.
template <class Variant>
Subcommand define_path_command(CLI::App& app, const std::string& name) {
  // The commands share one record type, so the Variant parameter alone tells the dispatcher which
  // of them was asked for.
  auto r = std::make_shared<FilterPathsCmd>();
  auto* sub = app.add_subcommand(name);
  root_option(sub, r->root, "Workspace root that the paths on standard input are relative to");
  return {sub, take<Variant>(r)};
}

// Answers that end the run before any subcommand: the text and status 0.
struct Printed {
  std::string text;
};

// The callbacks throw to leave CLI11 at once, before it checks that a subcommand was given;
// "velgrep --version" would otherwise be a usage error. Printed is not a CLI11 error type, so
// run_parser needs a catch clause of its own for it.
void print_and_exit_options(CLI::App& app) {
  app.add_flag_callback(
         "--version", [] { throw Printed{std::string(kVersionText) + "\n"}; },
         "Print the version and the commit it was built from")
      ->configurable(false);
  app.add_flag_callback(
         "--exclusion-globs",
         [] {
           std::string text;
           for (const auto g : walk::kExclusionGlobs) text.append(g).append("\n");
           throw Printed{std::move(text)};
         },
         "Print the built-in exclusion globs, one a line (give them to rg as -g '!GLOB')")
      ->configurable(false);
}

// Runs CLI11 over the arguments; the exit status when the parse ended the run
// (help, a printed answer, a usage error), nothing when a subcommand is to run.
std::optional<int> run_parser(CLI::App& app, std::vector<std::string> args) {
  // Looks at the first word before CLI11 does, to name an unknown subcommand in the message. A
  // first argument that starts with "-" is left to CLI11.
  if (!args.empty() && !args[0].starts_with("-")) {
    bool known = false;
    // The filter that accepts everything matters: with no filter, get_subcommands lists only those
    // already parsed, and there are none yet.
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
    // Lists the subcommands parsed so far, so "velgrep search --help" shows the help of search and
    // "velgrep --help" that of the program.
    for (const auto* sub : app.get_subcommands()) shown = sub;
    std::cout << (shown == &app ? app.help() : shown->help(app.get_name())) << std::flush;
    return 0;
  } catch (const Printed& p) {
    std::cout << p.text << std::flush;
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All) << std::flush;
    return 0;
  } catch (const CLI::ParseError& e) {
    // This clause must stay the last: CLI11's help exceptions derive from ParseError too, and
    // would be reported as usage errors if it came first.
    const CLI::App* concerned = nullptr;
    for (const auto* sub : app.get_subcommands()) concerned = sub;
    usage_error(app, concerned, e.what());
    return 2;
  }

  return std::nullopt;
}

}  // namespace

ParseOutcome parse(int argc, char** argv) {
  // The parser is local to this call, so what is returned must be a copy that refers to nothing in
  // it.
  CLI::App app{kAbout, program_name(argc > 0 ? argv[0] : nullptr)};
  app.require_subcommand(1);
  // Options of the main program are not looked for after a subcommand: "velgrep search --version"
  // is a usage error. Subcommands inherit this setting when created, so it comes before their
  // definitions.
  app.fallthrough(false);
  app.set_help_flag("-h,--help", "Print help");
  print_and_exit_options(app);
  // In help order.
  const std::vector<Subcommand> subs = {
      define_index(app),
      define_search(app),
      define_bench(app),
      define_path_command<FilterPaths>(app, "filter-paths"),
      define_path_command<SnapshotChangedPaths>(app, "snapshot-changed-paths"),
      define_path_command<SnapshotDirtyPaths>(app, "snapshot-dirty-paths"),
  };

  for (const auto& sub : subs) sub.app->set_help_flag("-h,--help", "Print help");
  // Checked after the definitions so that the help lists every subcommand. It goes to the error
  // stream, since a run without arguments counts as a mistake.
  if (argc <= 1) {
    std::cerr << app.help() << std::flush;
    return 2;
  }
  if (auto ended = run_parser(app, split_empty_long_values(argc, argv))) return *ended;
  // require_subcommand(1) allows exactly one, so the first match is the only one.
  for (const auto& sub : subs) {
    if (sub.app->parsed()) return Cli{sub.record()};
  }
  // A guard for a parse that succeeds without a subcommand, which CLI11 should already have
  // refused.
  usage_error(app, nullptr, "a subcommand is required");
  return 2;
}

}  // namespace cli
