#include "search/search.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "core/file.h"
#include "pattern/plan.h"
#include "search/filters.h"
#include "search/matcher.h"
#include "walk/content.h"

namespace search {

namespace {

// Byte offsets where each line of `text` starts; a final line feed starts no
// empty last line.
std::vector<std::size_t> line_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  if (text.empty()) return starts;
  starts.push_back(0);
  const char* base = text.data();
  const char* p = base;
  const char* end = base + text.size();
  while (p < end) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (!nl) break;
    p = static_cast<const char*>(nl) + 1;
    if (p < end) starts.push_back(static_cast<std::size_t>(p - base));
  }
  return starts;
}

// Line `i` without its line feed and one carriage return before it.
std::string_view line_text(std::string_view text, const std::vector<std::size_t>& starts, std::size_t i) {
  const std::size_t begin = starts[i];
  std::size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
  if (end > begin && text[end - 1] == '\n') --end;
  if (end > begin && text[end - 1] == '\r') --end;
  return text.substr(begin, end - begin);
}

// Emits the window [first, last] of lines not yet emitted. A line that
// matches is always a match line, also inside another match's window: the
// host must never be told that a matching line does not match.
void emit_window(std::string_view rel, std::string_view text, const std::vector<std::size_t>& starts,
                 std::size_t first, std::size_t last, const std::vector<std::uint8_t>& is_match,
                 std::vector<std::uint8_t>& emitted, std::vector<SearchHit>& hits) {
  for (std::size_t l = first; l <= last; ++l) {
    if (emitted[l]) continue;
    emitted[l] = 1;
    hits.push_back({std::string(rel), std::string(line_text(text, starts, l)), l + 1, !is_match[l]});
  }
}

// The line index of byte `pos`: the line feeds before it, a position at or
// past the end counting as the last byte.
std::size_t line_of(const std::vector<std::size_t>& starts, std::size_t pos) {
  const auto it = std::upper_bound(starts.begin(), starts.end(), pos);
  return it == starts.begin() ? 0 : static_cast<std::size_t>(it - starts.begin()) - 1;
}

enum class FileResult { Ok, LimitExceeded };

FileResult match_file(const Matcher& matcher, std::string_view rel, std::string_view text,
                      const SearchOptions& opts, std::vector<SearchHit>& hits) {
  if (!opts.multiline) {
    auto matched = matcher.match_lines(text);
    if (!matched) return FileResult::LimitExceeded;
    if (matched->empty()) return FileResult::Ok;
    if (opts.output_mode == OutputMode::FilesWithMatches) {
      hits.push_back({std::string(rel), "", 0, false});
      return FileResult::Ok;
    }
    if (opts.output_mode == OutputMode::Count) {
      std::size_t total = 0;
      for (const auto& m : *matched) total += m.count;
      hits.push_back({std::string(rel), std::to_string(total), 0, false});
      return FileResult::Ok;
    }
    const auto starts = line_starts(text);
    const std::size_t last = starts.size() - 1;
    std::vector<std::uint8_t> is_match(starts.size(), 0), emitted(starts.size(), 0);
    for (const auto& m : *matched) is_match[m.line] = 1;
    for (const auto& m : *matched) {
      const std::size_t first = m.line > opts.before ? m.line - opts.before : 0;
      const std::size_t end = std::min(last, m.line + std::min(opts.after, last));
      emit_window(rel, text, starts, first, end, is_match, emitted, hits);
    }
    return FileResult::Ok;
  }

  auto spans = matcher.match_spans(text);
  if (!spans) return FileResult::LimitExceeded;
  if (spans->empty()) return FileResult::Ok;
  if (opts.output_mode == OutputMode::FilesWithMatches) {
    hits.push_back({std::string(rel), "", 0, false});
    return FileResult::Ok;
  }
  if (opts.output_mode == OutputMode::Count) {
    hits.push_back({std::string(rel), std::to_string(spans->size()), 0, false});
    return FileResult::Ok;
  }
  const auto starts = line_starts(text);
  if (starts.empty()) return FileResult::Ok;
  const std::size_t last = starts.size() - 1;
  const auto clamp = [&](std::size_t pos) { return pos >= text.size() ? text.size() - 1 : pos; };
  std::vector<std::uint8_t> in_span(starts.size(), 0), emitted(starts.size(), 0);
  struct Lines {
    std::size_t first, last;
  };
  std::vector<Lines> span_lines;
  span_lines.reserve(spans->size());
  for (const auto& s : *spans) {
    const std::size_t first = line_of(starts, clamp(s.start));
    const std::size_t end = line_of(starts, clamp(std::max(s.end ? s.end - 1 : 0, s.start)));
    span_lines.push_back({first, end});
    for (std::size_t l = first; l <= end; ++l) in_span[l] = 1;
  }
  for (const auto& sl : span_lines) {
    const std::size_t first = sl.first > opts.before ? sl.first - opts.before : 0;
    const std::size_t end = std::min(last, sl.last + std::min(opts.after, last));
    emit_window(rel, text, starts, first, end, in_span, emitted, hits);
  }
  return FileResult::Ok;
}

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool under(std::string_view rel, std::string_view dir) {
  return rel.size() > dir.size() && rel.starts_with(dir) && rel[dir.size()] == '/';
}

// Whether the glob filter's directory check drops an ancestor of `rel`.
// Directories at or above a scope entry that holds `rel` are not judged: the
// request named them.
bool dropped_by_directory(const walk::GlobOverrides& overrides, std::string_view rel,
                          const std::vector<std::string>& scope) {
  std::size_t slash = rel.rfind('/');
  while (slash != std::string_view::npos && slash > 0) {
    const std::string_view dir = rel.substr(0, slash);
    bool named = false;
    for (const auto& s : scope) {
      if ((s == rel || under(rel, s)) && (s == dir || under(s, dir))) named = true;
    }
    if (!named && overrides.drops_directory(dir)) return true;
    slash = dir.rfind('/');
  }
  return false;
}

}  // namespace

SearchOutcome search(const std::string& root, const idx::SearchIndex& index, const SearchOptions& opts) {
  auto plan = pattern::plan_pattern(opts.pattern);
  if (!plan) return Fallback{std::move(plan.error())};

  auto type = make_type_filter(opts.type);
  if (auto* reason = std::get_if<std::string>(&type)) return Fallback{std::move(*reason)};
  const auto& type_set = std::get<TypeFilter>(type).globs;

  auto glob = make_glob_filter(opts.glob);
  if (auto* reason = std::get_if<std::string>(&glob)) return Fallback{std::move(*reason)};
  const auto& overrides = std::get<GlobFilter>(glob).overrides;

  auto scope_or = make_scope(opts.paths);
  if (auto* reason = std::get_if<std::string>(&scope_or)) return Fallback{std::move(*reason)};
  const auto& scope = std::get<std::vector<std::string>>(scope_or);

  const auto clauses = plan->clauses();
  bool known = false;
  for (const auto& clause : clauses) {
    for (const auto t : clause) {
      if (index.has_trigram(t)) {
        known = true;
        break;
      }
    }
    if (known) break;
  }
  if (!known) return Fallback{"all n-grams are too common to index; use ripgrep"};

  std::vector<std::uint32_t> candidates;
  for (const auto& clause : clauses) {
    const auto ids = index.file_ids_for(clause);
    if (candidates.empty()) {
      candidates = ids;
      continue;
    }
    std::vector<std::uint32_t> merged;
    merged.reserve(candidates.size() + ids.size());
    std::set_union(candidates.begin(), candidates.end(), ids.begin(), ids.end(), std::back_inserter(merged));
    candidates.swap(merged);
  }

  auto matcher = Matcher::compile(opts.pattern, {opts.case_insensitive, opts.multiline});
  if (!matcher) return Fallback{std::move(matcher.error())};
  if (opts.output_mode == OutputMode::Count && !matcher->counts_match_ripgrep()) {
    return Fallback{std::string(kStartAnchorCountReason)};
  }

  std::vector<SearchHit> hits;
  for (const std::uint32_t id : candidates) {
    if (id >= index.files.size()) continue;
    const std::string_view rel = index.files[id].rel;
    const std::string path = core::join_path(root, rel);
    if (!scope.empty()) {
      const bool in_scope = std::any_of(scope.begin(), scope.end(),
                                        [&](const std::string& s) { return s == rel || under(rel, s); });
      if (!in_scope) continue;
    }
    const bool named = std::find(scope.begin(), scope.end(), rel) != scope.end() && is_regular_file(path);
    if (!named) {
      if (overrides && !overrides->keeps_file(rel)) continue;
      if (type_set && !type_set->is_match(rel)) continue;
      if (overrides && dropped_by_directory(*overrides, rel, scope)) continue;
    }
    auto text = walk::read_text(path);
    if (!text) continue;
    // ripgrep searches such files with byte semantics and stops at a NUL
    // byte; rather than guess where its answer would differ, decline.
    if (!text->utf8) return Fallback{fmt::format("candidate {} is not valid UTF-8; use ripgrep", rel)};
    if (std::memchr(text->bytes.data(), '\0', text->bytes.size())) {
      return Fallback{fmt::format("candidate {} contains a NUL byte; use ripgrep", rel)};
    }
    if (match_file(*matcher, rel, text->bytes, opts, hits) == FileResult::LimitExceeded) {
      return Fallback{std::string(kMatchLimitReason)};
    }
  }
  return Lines{format_hits(hits, opts.output_mode, opts.offset, opts.head_limit)};
}

}  // namespace search
