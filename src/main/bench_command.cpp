// `velgrep bench`: indexed search against ripgrep on the same workspace, with
// a check that both return the same lines.
#include <chrono>

#include <fmt/format.h>

#include "bench/bench.h"
#include "core/file.h"
#include "core/pool.h"
#include "index/default_dir.h"
#include "index/search_index.h"
#include "main/handlers.h"
#include "search/search.h"

namespace handlers {

namespace {

using Clock = std::chrono::steady_clock;

// The cast settles the unit whatever the tick of the clock is, and a negative difference becomes
// zero, so the medians are never fed a negative time.
std::chrono::nanoseconds since(Clock::time_point start) {
  const auto d = Clock::now() - start;
  return d.count() < 0 ? std::chrono::nanoseconds(0) : std::chrono::duration_cast<std::chrono::nanoseconds>(d);
}

// Writes straight to descriptor 1. The status has to be checked: each caller ends the command when
// its text cannot be written.
core::Status print(std::string_view s) { return core::write_all(1, s); }

}  // namespace

// Prints the header, opens the index once, then measures pattern by pattern. The table comes only
// after the last pattern, so an error on the way leaves just the header and summary on standard
// output.
HandlerResult bench_cmd(cli::BenchCmd cmd) {
  core::set_threads(cmd.threads);
  auto root = core::canonicalize(cmd.root);
  if (!root) return core::fail(std::move(root.error()));
  if (cmd.index) {
    if (auto st = idx::check_index_dir(*cmd.index); !st) return core::fail(std::move(st.error()));
  }
  // Used here for the header and the size on disk only: open_index gets the option itself, set or
  // not.
  const std::string dir = cmd.index ? *cmd.index : idx::SearchIndex::default_dir(*root);
  const std::string rg = cmd.rg ? *cmd.rg : bench::default_rg();

  const std::string header =
      fmt::format("root     {}\nindex    {}\nrg       {}\niters    {}\nmultiline {}\n", core::display_path(*root),
                  core::display_path(dir), core::display_path(rg), cmd.iters, cmd.multiline ? "true" : "false");
  if (auto s = print(header); !s) return core::fail(std::move(s.error()));

  // The time covers everything open_index does, including a rebuild or refresh that was asked for.
  const auto load_start = Clock::now();
  auto opened = idx::open_index(*root, {cmd.index, cmd.rebuild, cmd.refresh});
  if (!opened) return core::fail(std::move(opened.error()));
  const idx::SearchIndex* index = &opened->index;
  const double load_s = static_cast<double>(since(load_start).count()) / 1e9;
  const std::string took = load_s >= 1.0 ? fmt::format("{:.2f}s", load_s) : fmt::format("{:.0f}ms", load_s * 1000);
  // Counted in units of 1048576 bytes: 5242880 bytes are shown as 5.0.
  const double mib = static_cast<double>(store::DiskLayout::of(dir).total_bytes()) / 1048576.0;
  const std::string summary = fmt::format("index    {} files, {} trigrams, {:.1f} MB on disk, git {}, built/loaded in {}\n\n",
                                          index->files.size(), index->postings().trigram_count(), mib,
                                          index->git_revision.value_or("none"), took);
  if (auto s = print(summary); !s) return core::fail(std::move(s.error()));

  search::SearchOptions request;
  request.multiline = cmd.multiline;
  const auto& patterns = cmd.pattern.empty() ? bench::default_patterns(cmd.multiline) : cmd.pattern;

  std::vector<bench::Row> rows;
  for (const auto& pattern : patterns) {
    bench::Row row;
    row.pattern = pattern;
    // This run is not timed. It supplies the hit count and the lines that compare_note checks
    // later.
    auto reference = bench::rg_search_lines(rg, *root, pattern, cmd.multiline);
    if (!reference) return core::fail(std::move(reference.error()));
    row.rg_hits = reference->size();
    std::vector<std::chrono::nanoseconds> rg_times;
    for (std::uint64_t i = 0; i < cmd.iters; ++i) {
      const auto t = Clock::now();
      auto again = bench::rg_search_lines(rg, *root, pattern, cmd.multiline);
      // The time is taken before the result is looked at, so handling an error is not part of it.
      rg_times.push_back(since(t));
      if (!again) return core::fail(std::move(again.error()));
    }
    row.rg_ms = bench::median_ms(rg_times);

    request.pattern = pattern;
    auto first = search::search(*root, *index, request);
    // A pattern the index cannot answer is a result, not an error: the row keeps the ripgrep
    // figures and the reason, and the next pattern follows.
    if (auto* fb = std::get_if<search::Fallback>(&first)) {
      row.note = fmt::format("FALLBACK ({})", fb->reason);
      rows.push_back(std::move(row));
      continue;
    }
    // Refers into `first`, which must stay unchanged until compare_note has read the lines.
    const auto& vg_lines = std::get<search::Lines>(first).lines;
    row.vg_hits = vg_lines.size();
    std::vector<std::chrono::nanoseconds> vg_times;
    for (std::uint64_t i = 0; i < cmd.iters; ++i) {
      const auto t = Clock::now();
      auto again = search::search(*root, *index, request);
      vg_times.push_back(since(t));
      // The same request was answered from the index a moment ago, so a fallback now ends the
      // whole command.
      if (auto* fb = std::get_if<search::Fallback>(&again)) return core::fail(fb->reason);
      // Repeats are compared by number of lines only; the lines themselves are compared once, from
      // the first search.
      if (std::get<search::Lines>(again).lines.size() != vg_lines.size()) {
        return core::fail("velgrep hit count changed mid-bench for {}", pattern);
      }
    }
    row.vg_ms = bench::median_ms(vg_times);
    row.note = bench::compare_note(*reference, vg_lines);
    rows.push_back(std::move(row));
  }
  if (auto s = print(bench::format_table(rows)); !s) return core::fail(std::move(s.error()));
  return 0;
}

}  // namespace handlers
