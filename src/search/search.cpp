#include "search/search.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "core/file.h"
#include "core/path.h"
#include "core/pool.h"
#include "core/utf8.h"
#include "pattern/plan.h"
#include "trigram/trigram.h"
#include "matcher/matcher.h"
#include "search/budget.h"
#include "search/filters.h"
#include "walk/content.h"
#include "walk/walk.h"

namespace search {

using matcher::Matcher;
using matcher::MatchFailure;
using matcher::MatchWork;
using matcher::kMatchLimitReason;
using matcher::kStartAnchorCountReason;

namespace {

// Walks a text's lines forward only, as the output needs them: matching
// lines and their windows come in ascending order, so no table of all line
// starts is built (a large file with one match would pay for every line).
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) {}

  // Moves to line `k` (not before the current one); false when the text has
  // no such line. A final line feed starts no empty last line.
  bool seek(std::size_t k) {
    while (line_ < k) {
      // Skip whole words that hold fewer line feeds than are still needed.
      while (pos_ + 8 <= text_.size()) {
        const std::size_t n = core::count_in_word(text_.data() + pos_, '\n');
        if (line_ + n >= k) break;
        line_ += n;
        pos_ += 8;
      }
      const void* nl = std::memchr(text_.data() + pos_, '\n', text_.size() - pos_);
      if (!nl) return false;
      pos_ = static_cast<std::size_t>(static_cast<const char*>(nl) - text_.data()) + 1;
      ++line_;
    }
    // pos_ now follows the k-th line feed (or is 0): the start of line k.
    return pos_ < text_.size() || (pos_ == 0 && !text_.empty());
  }

  // The current line without its line feed and one carriage return before it.
  std::string_view text() const {
    std::size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    if (end > pos_ && text_[end - 1] == '\r') --end;
    return text_.substr(pos_, end - pos_);
  }

  // The index of the line holding byte `at` (not before the current line's
  // start); a position at or past the end counts as the last byte.
  std::size_t line_of(std::size_t at) {
    if (at >= text_.size()) at = text_.empty() ? 0 : text_.size() - 1;
    if (at > counted_) {
      counted_lines_ += core::count_byte(text_.data() + counted_, at - counted_, '\n');
      counted_ = at;
    }
    return counted_lines_;
  }

 private:
  std::string_view text_;
  std::size_t line_ = 0, pos_ = 0;              // the current line and its start
  std::size_t counted_ = 0, counted_lines_ = 0;  // for line_of: line feeds before counted_
};

// Emits, for each window [first, last] in ascending order, the lines not yet
// emitted. Windows of equal widths never reach below an emitted line, so one
// mark suffices. A line that matches is always a match line, also inside
// another match's window: the host must never be told that a matching line
// does not match.
class Emitter {
 public:
  Emitter(std::string_view rel, std::string_view text, std::vector<SearchHit>& hits)
      : rel_(rel), cursor_(text), positions_(text), hits_(hits) {}

  template <class IsMatch>
  void window(std::size_t first, std::size_t last, IsMatch&& is_match) {
    for (std::size_t l = std::max(first, next_); l <= last; ++l) {
      if (!cursor_.seek(l)) {
        next_ = SIZE_MAX;  // past the last line
        return;
      }
      hits_.push_back({std::string(rel_), std::string(cursor_.text()), l + 1, !is_match(l)});
      next_ = l + 1;
    }
  }

  LineCursor& positions() { return positions_; }

 private:
  std::string_view rel_;
  LineCursor cursor_;
  LineCursor positions_;  // byte offsets to line numbers, for span mode
  std::vector<SearchHit>& hits_;
  std::size_t next_ = 0;
};

enum class FileResult { Ok, LimitExceeded };

// The one hit of a matching file in files_with_matches and count modes;
// false in content mode, which emits lines instead.
bool file_hit(OutputMode mode, std::string_view rel, std::size_t matches, std::vector<SearchHit>& hits) {
  if (mode == OutputMode::Content) return false;
  hits.push_back({std::string(rel), mode == OutputMode::Count ? std::to_string(matches) : std::string(), 0, false});
  return true;
}

FileResult match_file(const Matcher& matcher, std::string_view rel, std::string_view text,
                      const SearchOptions& opts, MatchWork& work, std::vector<SearchHit>& hits) {
  if (!opts.multiline) {
    auto matched = matcher.match_lines(text, &work);
    if (!matched) return FileResult::LimitExceeded;
    if (matched->empty()) return FileResult::Ok;
    std::size_t total = 0;  // matches, not lines: a line with three matches adds three
    for (const auto& m : *matched) total += m.count;
    if (file_hit(opts.output_mode, rel, total, hits)) return FileResult::Ok;
    Emitter out(rel, text, hits);
    std::size_t next_match = 0;  // matched lines are ascending, and so are the lines asked about
    const auto is_match = [&](std::size_t l) {
      while (next_match < matched->size() && (*matched)[next_match].line < l) ++next_match;
      return next_match < matched->size() && (*matched)[next_match].line == l;
    };
    for (const auto& m : *matched) {
      const std::size_t first = m.line > opts.before ? m.line - opts.before : 0;
      const std::size_t last = m.line + std::min<std::size_t>(opts.after, SIZE_MAX - m.line);
      out.window(first, last, is_match);
    }
    return FileResult::Ok;
  }

  auto spans = matcher.match_spans(text, &work);
  if (!spans) return FileResult::LimitExceeded;
  if (spans->empty()) return FileResult::Ok;
  if (file_hit(opts.output_mode, rel, spans->size(), hits)) return FileResult::Ok;
  if (text.empty()) return FileResult::Ok;
  Emitter out(rel, text, hits);
  struct Range {
    std::size_t first, last;
  };
  std::vector<Range> ranges;  // the lines of each match, ascending
  ranges.reserve(spans->size());
  for (const auto& s : *spans) {
    const std::size_t first = out.positions().line_of(s.start);
    const std::size_t last = out.positions().line_of(std::max(s.end ? s.end - 1 : 0, s.start));
    ranges.push_back({first, last});
  }
  std::size_t next_range = 0;
  const auto in_span = [&](std::size_t l) {
    while (next_range < ranges.size() && ranges[next_range].last < l) ++next_range;
    // Ranges may overlap on a line; any one holding l makes it a match line.
    for (std::size_t r = next_range; r < ranges.size() && ranges[r].first <= l; ++r) {
      if (ranges[r].last >= l) return true;
    }
    return false;
  };
  for (const auto& r : ranges) {
    const std::size_t first = r.first > opts.before ? r.first - opts.before : 0;
    const std::size_t last = r.last + std::min<std::size_t>(opts.after, SIZE_MAX - r.last);
    out.window(first, last, in_span);
  }
  return FileResult::Ok;
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Why the index cannot answer for scope entry `entry` as ripgrep would, if it
// cannot. ripgrep follows a symbolic link it is given (and any link on the
// way to a path it is given), while the index holds nothing behind a link.
// It reports a path that does not exist as an error, and a binary file it is
// given as "binary file matches"; "no match" would tell the host that the
// path was searched and holds nothing.
std::optional<std::string> scope_entry_reason(const std::string& root, std::string_view entry) {
  if (core::passes_through_link(root, entry)) {
    return fmt::format("search path {} passes through a symbolic link; use ripgrep", entry);
  }
  const std::string path = core::join_path(root, entry);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fmt::format("search path {} does not exist; use ripgrep", entry);
  if (S_ISREG(st.st_mode) && st.st_size > 0 && walk::looks_binary(path)) {
    return fmt::format("search path {} is a binary file; use ripgrep", entry);
  }
  return std::nullopt;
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
      if (core::is_at_or_under(rel, s) && core::is_at_or_under(s, dir)) named = true;
    }
    if (!named && overrides.drops_directory(dir)) return true;
    slash = dir.rfind('/');
  }
  return false;
}

// Points the matcher's line filter at the required text that the fewest files
// hold, as far as the index can tell: a text's files are at most those of its
// rarest trigram (lowercased, so a bound also for case-sensitive text). A
// text without trigrams counts as everywhere.
void choose_line_filter(const idx::SearchIndex& index, Matcher& matcher) {
  const auto& texts = matcher.required_texts();
  std::optional<std::size_t> best;
  std::uint64_t best_files = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::uint64_t files = index.files.size();
    for (const auto t : trigram::fold_extract(texts[i])) {
      files = std::min<std::uint64_t>(files, index.postings().count_of(t).value_or(0));
    }
    if (!best || files < best_files || (files == best_files && texts[i].size() > texts[*best].size())) {
      best = i;
      best_files = files;
    }
  }
  if (best) matcher.filter_lines_by(*best);
}

// What the request's options allow, checked before any posting list is read.
struct Request {
  pattern::QueryPlan plan;
  std::optional<walk::GlobSet> type_set;
  std::optional<walk::GlobOverrides> overrides;
  std::vector<std::string> scope;  // empty: the whole workspace
};

core::OrReason<Request> check_request(const std::string& root, const SearchOptions& opts) {
  auto plan = pattern::plan_pattern(opts.pattern);
  if (!plan) return core::decline(std::move(plan.error()));
  auto type = make_type_filter(opts.type);
  if (!type) return core::decline(std::move(type.error()));
  auto glob = make_glob_filter(opts.glob);
  if (!glob) return core::decline(std::move(glob.error()));
  auto scope = make_scope(opts.paths);
  if (!scope) return core::decline(std::move(scope.error()));
  // ripgrep searches a path it is given even when the workspace rules
  // exclude it (a file, or the files below a directory); the index holds
  // none of them.
  if (!scope->empty()) {
    auto excluded = walk::ignored_paths(root, *scope);
    if (!excluded) return core::decline(excluded.error().message() + "; use ripgrep");
    for (const auto& entry : *scope) {
      if (excluded->contains(entry)) {
        return core::decline("search path {} is excluded by the workspace rules; use ripgrep", entry);
      }
      if (auto reason = scope_entry_reason(root, entry)) return core::decline(std::move(*reason));
    }
  }
  return Request{std::move(*plan), std::move(type->globs), std::move(glob->overrides), std::move(*scope)};
}

// The ids of the files that may hold a match: the union of each clause's
// files, ascending. Declines when the index knows none of the plan's
// trigrams (they were all too common to keep).
core::OrReason<std::vector<std::uint32_t>> select_candidates(const idx::SearchIndex& index,
                                                             const pattern::QueryPlan& plan) {
  const auto clauses = plan.clauses();
  const bool known = std::any_of(clauses.begin(), clauses.end(), [&](const auto& clause) {
    return std::any_of(clause.begin(), clause.end(), [&](trigram::Trigram t) { return index.has_trigram(t); });
  });
  if (!known) return core::decline("all n-grams are too common to index; use ripgrep");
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
  return candidates;
}

core::OrReason<Matcher> compile_matcher(const idx::SearchIndex& index, const SearchOptions& opts) {
  auto matcher = Matcher::compile(opts.pattern, {opts.case_insensitive, opts.multiline});
  if (!matcher) return matcher;
  if (opts.output_mode == OutputMode::Count && !matcher->counts_match_ripgrep()) {
    return core::decline(std::string(kStartAnchorCountReason));
  }
  if (!opts.multiline) choose_line_filter(index, *matcher);
  return matcher;
}

bool in_scope(const std::vector<std::string>& scope, std::string_view rel) {
  return scope.empty() ||
         std::any_of(scope.begin(), scope.end(), [&](const std::string& s) { return core::is_at_or_under(rel, s); });
}

// Whether the glob and type filters let candidate `rel` (in scope) through.
bool passes_filters(const Request& req, std::string_view rel, const std::string& path) {
  const auto& scope = req.scope;
  // A file the request names is searched whatever the glob and type say.
  const bool named = std::find(scope.begin(), scope.end(), rel) != scope.end() && is_regular_file(path);
  if (named) return true;
  // ripgrep's globs take precedence over its types: the type decides only
  // for files on which the globs have no opinion.
  using Verdict = walk::GlobOverrides::FileVerdict;
  const Verdict verdict = req.overrides ? req.overrides->judge_file(rel) : Verdict::NoOpinion;
  if (verdict == Verdict::Drop) return false;
  if (verdict == Verdict::NoOpinion && req.type_set && !req.type_set->is_match(rel)) return false;
  if (req.overrides && dropped_by_directory(*req.overrides, rel, scope)) return false;
  return true;
}

// The hits of one candidate's bytes, or why the search must decline.
core::OrReason<void> verify_text(const Matcher& matcher, std::string_view rel, const walk::FileView& view,
                                 const SearchOptions& opts, MatchWork& work, std::vector<SearchHit>& hits) {
  // ripgrep searches a file that starts with a UTF-8 byte order mark
  // without it: the first line's text starts after it, and `^` holds there.
  std::string_view bytes = view.bytes();
  if (bytes.starts_with(kUtf8Bom)) bytes.remove_prefix(kUtf8Bom.size());
  // A file that lacks a text every match holds byte for byte has no match
  // however its bytes are read, so most candidates are settled by this scan
  // alone, before their encoding is looked at. UTF-16 text is ripgrep's to
  // transcode, so it always declines.
  if (!view.transcoded() && !matcher.may_match(bytes)) return {};
  const core::TextCheck text = view.transcoded() ? core::TextCheck{false, false} : core::check_text(bytes);
  // ripgrep searches other files with byte semantics and stops at a NUL
  // byte; rather than guess where its answer would differ, decline.
  if (!text.utf8) return core::decline("candidate {} is not valid UTF-8; use ripgrep", rel);
  if (text.nul) return core::decline("candidate {} contains a NUL byte; use ripgrep", rel);
  if (match_file(matcher, rel, bytes, opts, work, hits) == FileResult::LimitExceeded) {
    return core::decline(std::string(kMatchLimitReason));
  }
  return {};
}

// Reads one candidate and appends its hits, or says why the search must
// decline; an unreadable file adds nothing. Nothing is decided from the
// bytes of a file that shrank while mapped: its hits are dropped and it is
// read again, as a copy.
core::OrReason<void> verify_candidate(const Matcher& matcher, std::string_view rel, const std::string& path,
                                      std::uint64_t size_hint, const SearchOptions& opts, walk::FileView& view,
                                      MatchWork& work, std::vector<SearchHit>& hits) {
  const std::size_t before = hits.size();
  const std::uint64_t charged = work.charged;
  const auto hint = static_cast<std::size_t>(std::min<std::uint64_t>(size_hint, SIZE_MAX));
  for (bool map = true;; map = false) {
    if (!view.open(path, hint, map)) return {};
    auto outcome = verify_text(matcher, rel, view, opts, work, hits);
    if (!view.torn()) return outcome;
    hits.resize(before);
    work.charged = charged;  // only the bytes that decide are charged
  }
}

// The candidates that pass the checks needing no file contents, in id
// order, and the bytes the index recorded for them. A candidate whose name
// declines is kept whatever the filters say, and ends the list: nothing
// after it can matter.
struct Selected {
  std::vector<std::uint32_t> ids;
  std::uint64_t bytes = 0;
};

Selected select_for_reading(const std::string& root, const idx::SearchIndex& index, const Request& req,
                            const std::vector<std::uint32_t>& candidates) {
  Selected out;
  // The candidates' records are all this search reads of the file table;
  // decoded here, they are then read by the workers too.
  index.files.prepare(candidates);
  for (const std::uint32_t id : candidates) {
    if (id >= index.files.size()) continue;
    if (!index.record_intact(id)) break;
    const std::string_view rel = index.files[id].rel;
    if (!in_scope(req.scope, rel)) continue;
    if (rel.find(kReplacementCharacter) != std::string_view::npos) {
      out.ids.push_back(id);
      break;
    }
    if (!passes_filters(req, rel, core::join_path(root, rel))) continue;
    out.ids.push_back(id);
    out.bytes += index.files[id].size;
  }
  return out;
}

// What one candidate contributes: its hits, or the reason the search
// declines at it.
struct CandidateResult {
  std::vector<SearchHit> hits;
  std::optional<std::string> decline;
  std::uint64_t charged = 0;  // backtracking work, see MatchBudget
};

// One candidate's part of the answer: the one step the workers run, each
// with its own matcher (a Matcher is used by one thread at a time) and view.
CandidateResult verify_one(const std::string& root, const idx::SearchIndex& index, std::uint32_t id,
                           const Matcher& matcher, const SearchOptions& opts, std::uint64_t allowance,
                           walk::FileView& view) {
  CandidateResult r;
  const std::string_view rel = index.files[id].rel;
  // A name that is not UTF-8 was recorded with U+FFFD in place of its bad
  // bytes: the file cannot be opened by it, ripgrep prints the bytes, and
  // its globs see the bytes too.
  if (rel.find(kReplacementCharacter) != std::string_view::npos) {
    r.decline = fmt::format("candidate {} has a name that is not UTF-8; use ripgrep", rel);
    return r;
  }
  MatchWork work{allowance, 0};
  auto done =
      verify_candidate(matcher, rel, core::join_path(root, rel), index.files[id].size, opts, view, work, r.hits);
  r.charged = work.charged;
  if (!done) {
    r.hits.clear();
    r.decline = std::move(done.error());
  }
  return r;
}

// Takes the candidates' results in id order, as a single thread meets them,
// and knows when the answer is settled: at the first decline, or once the
// hits that offset and head limit keep are all there.
class Assembler {
 public:
  explicit Assembler(const SearchOptions& opts) {
    if (opts.head_limit) needed_ = opts.offset + std::min(*opts.head_limit, SIZE_MAX - opts.offset);
  }

  // False once nothing after this candidate can change the answer.
  bool take(CandidateResult&& r) {
    if (r.decline) {
      decline_ = std::move(r.decline);
      return false;
    }
    // The budget is summed here, in id order, whatever order the workers
    // finished in: the same candidate declines for every thread count.
    if (!budget_.add(MatchWork{0, r.charged})) {
      decline_ = std::string(kMatchLimitReason);
      return false;
    }
    if (hits_.empty()) {
      hits_ = std::move(r.hits);
    } else {
      std::move(r.hits.begin(), r.hits.end(), std::back_inserter(hits_));
    }
    return !needed_ || hits_.size() < *needed_;
  }

  // What the next candidate may spend when candidates are matched one after
  // another; a worker that runs ahead of the assembly gets the whole budget.
  std::uint64_t remaining() const { return kMatchBudget - budget_.spent(); }

  SearchOutcome finish(const SearchOptions& opts) && {
    if (decline_) return Fallback{std::move(*decline_)};
    return Lines{format_hits(hits_, opts.output_mode, opts.offset, opts.head_limit)};
  }

 private:
  std::optional<std::size_t> needed_;
  std::vector<SearchHit> hits_;
  std::optional<std::string> decline_;
  MatchBudget budget_;
};

// Each worker gets at least this many bytes of candidates: about 3 ms of
// reading and matching for one thread, several times what starting a thread
// costs even on a busy machine (bench/micro/core_pool_bench). So a search
// below twice this starts no thread, and a selective one never waits for one.
constexpr std::uint64_t kBytesPerWorker = std::uint64_t{2} << 20;

// Verifies the selected candidates, on as many of the pool's workers as
// their bytes are worth, and assembles the answer in id order.
SearchOutcome verify(const std::string& root, const idx::SearchIndex& index, const Selected& selected,
                     const Matcher& matcher, const SearchOptions& opts) {
  Assembler assembled(opts);
  core::WorkerPool& pool = core::pool();
  const auto workers = static_cast<unsigned>(
      std::min<std::uint64_t>({pool.size(), selected.ids.size(), selected.bytes / kBytesPerWorker}));
  if (workers <= 1) {
    walk::FileView view;
    for (const std::uint32_t id : selected.ids) {
      if (!assembled.take(verify_one(root, index, id, matcher, opts, assembled.remaining(), view))) break;
    }
    return std::move(assembled).finish(opts);
  }

  struct Scratch {
    std::optional<Matcher> own;
    const Matcher* matcher = nullptr;
    walk::FileView view;
  };
  std::vector<Scratch> scratch(workers);
  scratch[0].matcher = &matcher;
  std::vector<CandidateResult> results(selected.ids.size());
  pool.for_each_ordered(
      selected.ids.size(),
      [&](std::size_t i, unsigned w) {
        Scratch& s = scratch[w];
        if (!s.matcher) {
          // Compiled and given its line filter as the first one was; it
          // compiled once, so only memory exhaustion can fail here.
          auto own = compile_matcher(index, opts);
          if (!own) std::abort();
          s.own = std::move(*own);
          s.matcher = &*s.own;
        }
        results[i] = verify_one(root, index, selected.ids[i], *s.matcher, opts, kMatchBudget, s.view);
      },
      [&](std::size_t i) { return assembled.take(std::move(results[i])); }, workers);
  return std::move(assembled).finish(opts);
}

}  // namespace

SearchOutcome search(const std::string& root, const idx::SearchIndex& index, const SearchOptions& opts) {
  auto req = check_request(root, opts);
  if (!req) return Fallback{std::move(req.error())};
  auto candidates = select_candidates(index, req->plan);
  if (!candidates) return Fallback{std::move(candidates.error())};
  auto matcher = compile_matcher(index, opts);
  if (!matcher) return Fallback{std::move(matcher.error())};
  auto outcome = verify(root, index, select_for_reading(root, index, *req, *candidates), *matcher, opts);
  if (std::holds_alternative<Fallback>(outcome)) return outcome;
  // Lines found through a list or record that is not as written may be
  // wrong or missing; the caller rebuilds on this (SearchIndex::damaged).
  if (index.damaged()) return Fallback{std::string(kDamagedIndexReason)};
  return outcome;
}

}  // namespace search
