// The benchmark's pieces: ripgrep runs with the index's file filters, the
// median of timing samples, and the result table.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace bench {

struct Row {
  std::string pattern;
  std::optional<double> rg_ms;
  std::optional<double> vg_ms;  // absent for a fallback row
  std::optional<std::size_t> rg_hits;
  std::optional<std::size_t> vg_hits;
  std::string note;
};

// The default patterns: agent-style identifiers and short expressions, and
// one that always falls back.
const std::vector<std::string>& default_patterns(bool multiline);

// The ripgrep to run when --rg is not given: $RG_PATH when it names a file,
// then the copy inside the editor's application bundle, then "rg" on PATH.
std::string default_rg();

// One ripgrep run over `root` with the index's filters (hidden files, the
// exclusion globs as negated -g globs); its output lines with paths made
// workspace-relative. Errors only when rg cannot be started ("running {}").
core::Result<std::vector<std::string>> rg_search_lines(const std::string& rg, const std::string& root,
                                                       std::string_view pattern, bool multiline);

// Turns one line of ripgrep's "path:line:text" output into the index's form,
// or nothing for a line without a line number.
std::optional<std::string> normalize_rg_line(std::string_view line, std::string_view root);

// The median (upper middle for an even count) in milliseconds; nothing for no samples.
std::optional<double> median_ms(std::vector<std::chrono::nanoseconds> samples);

std::string fmt_hits(std::optional<std::size_t> hits);

// "exact match" or "diff rg+{} vg+{}", comparing the two outputs as sorted lists.
std::string compare_note(std::vector<std::string> rg, std::vector<std::string> vg);

// The table: header, rule, one line per row.
std::string format_table(const std::vector<Row>& rows);

}  // namespace bench
