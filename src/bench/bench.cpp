/*
 * Supplies the steps of a benchmark that sets ripgrep beside another searcher's results. A ripgrep
 * run is captured whole, split into lines and passed through normalize_rg_line, so that
 * compare_note can match the two outputs as plain strings. Timings go through median_ms, and
 * format_table prints the finished rows, with "-" for a value that is absent.
 */
#include "bench/bench.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "core/file.h"
#include "core/process.h"
#include "core/utf8.h"
#include "walk/walk.h"

namespace bench {

// Both lists are built on first use and live until the program ends, so the returned reference
// stays valid.
const std::vector<std::string>& default_patterns(bool multiline) {
  static const std::vector<std::string> line = {
      "VelmoraProvider",     "executeRipgrepSearch",    "createIgnoreMatcher",
      "grepHandler",         "WebviewMessagesHandler",  "DEFAULT_IGNORE_PATTERNS",
      "TODO",                "import.*ripgrep",         ".+",
  };
  static const std::vector<std::string> multi = {
      "VelmoraProvider",     "executeRipgrepSearch",    "TODO",
      "executeRipgrepSearch.*function", "VelmoraProvider.*export", "createIgnoreMatcher.*DEFAULT_IGNORE",
      "TODO.*FIXME",         "import.*ripgrep",         ".+",
  };
  return multiline ? multi : line;
}

std::string default_rg() {
  // A bare "rg" passes without a stat, as it names a command to look up rather than a file; other
  // candidates must be regular files, with symbolic links followed.
  const auto usable = [](const std::string& candidate) {
    if (candidate == "rg") return true;
    struct stat st;
    return ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  };
  if (const char* env = std::getenv("RG_PATH"); env && core::utf8_valid(env) && usable(env)) return env;
  const std::string bundled = "/Applications/Velmora.app/Contents/Resources/app/node_modules/@vscode/ripgrep/bin/rg";
  if (usable(bundled)) return bundled;
  return "rg";
}

std::optional<std::string> normalize_rg_line(std::string_view line, std::string_view root) {
  // The first ":" followed by digits and another ":" ends the path, so a
  // path that itself holds ":" survives.
  std::size_t colon = line.find(':');
  while (colon != std::string_view::npos) {
    std::size_t j = colon + 1;
    while (j < line.size() && line[j] >= '0' && line[j] <= '9') ++j;
    // For "a:b.txt:12:x" the colon at 1 has no digits after it and is passed over; the one at 7 is
    // followed by "12:", so the path is "a:b.txt".
    if (j > colon + 1 && j < line.size() && line[j] == ':') break;
    colon = line.find(':', colon + 1);
  }
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view path_part = line.substr(0, colon);
  const std::string_view rest = line.substr(colon);

  const std::string joined = path_part.starts_with("/") ? std::string(path_part) : core::join_path(root, path_part);
  std::string_view stripped;
  std::string path;
  // The joined form is tried first, then the path as printed; when neither lies under the root,
  // the printed path is kept.
  if (core::strip_path_prefix(joined, root, &stripped) || core::strip_path_prefix(path_part, root, &stripped)) {
    path = std::string(stripped);
  } else {
    path = std::string(path_part);
  }
  // Only the path is rewritten; backslashes in the matched text after it must stay, or equal hits
  // would compare as different.
  std::replace(path.begin(), path.end(), '\\', '/');
  std::string_view p = path;
  while (p.starts_with("./")) p.remove_prefix(2);
  return std::string(p) + std::string(rest);
}

core::Result<std::vector<std::string>> rg_search_lines(const std::string& rg, const std::string& root,
                                                       std::string_view pattern, bool multiline) {
  // The output must be one self-contained "path:line:text" per line for normalize_rg_line: no
  // colour codes, no file headings, numbers on. The pattern follows -e so that one starting with
  // "-" is not read as an option.
  std::vector<std::string> args = {rg,     "--hidden", "--color", "never", "--no-messages",
                                    "--no-heading", "-n", "-e", std::string(pattern)};
  if (multiline) {
    args.emplace_back("-U");
    args.emplace_back("--multiline-dotall");
  }
  for (const auto glob : walk::kExclusionGlobs) {
    args.emplace_back("-g");
    args.push_back(fmt::format("!{}", glob));
  }
  args.push_back(root);
  auto run = core::run_captured(args);
  // A run that finds nothing is no error, although ripgrep then exits with 1: the list is just
  // empty.
  if (!run) return core::fail(std::move(run.error()).context(fmt::format("running {}", core::display_path(rg))));

  const std::string text = core::lossy_utf8(run->out);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    // A last line without a line feed ends at the end of the text; start then passes the size and
    // the loop stops.
    if (nl == std::string::npos) nl = text.size();
    std::string_view line(text.data() + start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = nl + 1;
    if (line.empty()) continue;
    if (auto l = normalize_rg_line(line, root)) lines.push_back(std::move(*l));
  }
  return lines;
}

std::optional<double> median_ms(std::vector<std::chrono::nanoseconds> samples) {
  if (samples.empty()) return std::nullopt;
  std::stable_sort(samples.begin(), samples.end());
  // Four samples of 1, 2, 3 and 10 ms give index 2, so 3.0; the samples were taken by value, so
  // sorting leaves the caller's order alone.
  const auto mid = samples[samples.size() / 2];
  return static_cast<double>(mid.count()) / 1e6;
}

std::string fmt_hits(std::optional<std::size_t> hits) { return hits ? std::to_string(*hits) : "-"; }

// Sorting first makes output order irrelevant, and the merge walk counts duplicates one by one: rg
// {a, a, b} against vg {a, c} pairs one "a" and gives "diff rg+2 vg+1".
std::string compare_note(std::vector<std::string> rg, std::vector<std::string> vg) {
  std::sort(rg.begin(), rg.end());
  std::sort(vg.begin(), vg.end());
  if (rg == vg) return "exact match";
  std::size_t i = 0, j = 0, only_rg = 0, only_vg = 0;
  while (i < rg.size() && j < vg.size()) {
    if (rg[i] == vg[j]) {
      ++i;
      ++j;
    } else if (rg[i] < vg[j]) {
      ++only_rg;
      ++i;
    } else {
      ++only_vg;
      ++j;
    }
  }
  only_rg += rg.size() - i;
  only_vg += vg.size() - j;
  return fmt::format("diff rg+{} vg+{}", only_rg, only_vg);
}

namespace {

// At most 28 bytes: longer patterns keep their first 27 bytes or fewer, cut
// on a character boundary, and "…".
std::string pattern_cell(std::string_view p) {
  if (p.size() <= 28) return std::string(p);
  std::size_t cut = 0;
  while (cut < p.size()) {
    const std::size_t n = core::decode_utf8_at(p, cut).length;
    if (cut + n > 27) break;
    cut += n;
  }
  // The mark takes three bytes but one column, so 27 ASCII characters and the mark fill the
  // 28-column cell.
  return std::string(p.substr(0, cut)) + "\xE2\x80\xA6";
}

std::string ms(std::optional<double> v) { return v ? fmt::format("{:.1f}", *v) : "-"; }

}  // namespace

std::string format_table(const std::vector<Row>& rows) {
  std::string out = fmt::format("{:<28} {:>10} {:>10} {:>8} {:>8} {:>8}  note\n", "pattern", "rg_ms", "vg_ms",
                                "speedup", "rg_hits", "vg_hits");
  out += std::string(110, '-') + "\n";
  for (const auto& r : rows) {
    // Above 1 means vg was faster: 30 ms against 12 ms prints "2.5x". A zero vg time gives "-"
    // instead of a division by zero.
    const std::string speedup =
        r.rg_ms && r.vg_ms && *r.vg_ms > 0 ? fmt::format("{:.1f}x", *r.rg_ms / *r.vg_ms) : "-";
    out += fmt::format("{:<28} {:>10} {:>10} {:>8} {:>8} {:>8}  {}\n", pattern_cell(r.pattern), ms(r.rg_ms),
                       ms(r.vg_ms), speedup, fmt_hits(r.rg_hits), fmt_hits(r.vg_hits), r.note);
  }
  return out;
}

}  // namespace bench
