// Compiling the translated pattern with PCRE2 and iterating its matches the
// way ripgrep does.
//
// Iteration (grep-matcher's find_iter): search from `pos`; a non-empty match
// is reported and the search goes on from its end; an empty match is
// reported unless it ends where the previous match ended, and the search goes
// on one byte after it. One byte, not one character: ripgrep searches bytes,
// so a pattern that can match empty with every assertion false also matches
// inside multi-byte characters. PCRE2 in UTF mode never starts there, so
// those matches are added here (see `find`).
//
// Line mode searches the whole text at once (the translation makes every
// line see LF as its edge) and assigns each match to the line it starts on;
// when every match holds some fixed text but does not start with it, only
// the lines holding that text are searched, each on its own. In both modes
// an empty match after a final LF belongs to no line and is dropped, as
// ripgrep, which searches lines, never finds it.
//
// Limits: PCRE2 counts backtracking per start position, so the limits bound
// the work of one attempt and a whole-text search is as safe as a per-line
// one; what attempts add up to is charged to MatchWork (see match_charged).
// Any engine error ends the search with LimitExceeded.
#include "matcher/matcher.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include <pcre2.h>

#include "core/bytes.h"
#include "pattern/hir.h"
#include "pattern/parser.h"
#include "matcher/translate.h"

namespace matcher {

namespace {

// Per attempt: the cheap limit, under which an attempt is not charged, and
// the ladder's top, past which the search fails. An attempt beyond the cheap
// limit is run again alone at 4, 16, 64, ... times the cheap limit until it
// completes, and charged that limit: an upper bound of its steps within a
// factor of four, and the same on every run.
constexpr std::uint32_t kCheapLimit = 10'000;
constexpr std::uint32_t kMatchLimit = 10'000'000;
constexpr std::uint32_t kHeapLimitKiB = 512 * 1024;
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 32 * 1024 * 1024;
// The parser allows 250 levels; the translation adds a few groups per level.
constexpr std::uint32_t kParensNestLimit = 4 * 250 + 64;

constexpr std::uint32_t kCompileOptions = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_MULTILINE |
                                          PCRE2_ALT_CIRCUMFLEX | PCRE2_NEVER_BACKSLASH_C |
                                          PCRE2_NEVER_UCP;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

std::size_t count_line_feeds(const char* p, std::size_t n) { return core::count_byte(p, n, '\n'); }

// Appends a match on `line` to the line list.
void add_match(std::vector<LineMatch>& lines, std::size_t line, std::size_t count = 1) {
  if (!lines.empty() && lines.back().line == line) {
    lines.back().count += count;
  } else {
    lines.push_back({line, count});
  }
}

std::string pcre2_message(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return "PCRE2 error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

}  // namespace

struct Matcher::Impl {
  std::string engine_pattern;
  bool empty_inside_char = false;
  bool counts_match_ripgrep = true;
  bool multiline = false;
  std::string line_filter;  // line mode: only lines holding it are searched
  // Fixed texts every match contains: a text lacking one has no match, and
  // in span mode no match starts after the last occurrence of any of them.
  // Telling PCRE2 so (an offset limit) keeps a pattern like `import.*fmt`
  // from scanning to the end of the text from every "import" that follows
  // the last "fmt": quadratic work for nothing.
  std::vector<std::string> required_texts;
  bool limit_starts = false;  // compiled with PCRE2_USE_OFFSET_LIMIT
  MatchWork* work = nullptr;              // the current text's account, if any

  // The offset after which no match can start, or nothing when a required
  // text is missing (no match at all).
  std::optional<std::size_t> start_limit(std::string_view text) const {
    std::size_t limit = text.size();
    for (const auto& c : required_texts) {
      const std::size_t last = core::find_last(text, c);
      if (last == std::string_view::npos) return std::nullopt;
      limit = std::min(limit, last);
    }
    return limit;
  }
  bool jit_tried = false;
  bool jit = false;
  pcre2_code* code = nullptr;
  // The same pattern behind a callout that sees every attempt start (see
  // match_charged); compiled when first needed.
  bool located_tried = false;
  pcre2_code* located = nullptr;
  bool located_jit = false;
  struct Attempts {
    std::size_t only = SIZE_MAX;  // when set, every other start fails the search
    std::size_t last = 0;         // the start of the latest attempt
  } attempts;
  std::uint32_t compile_options = 0;
  pcre2_match_data* data = nullptr;
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* jit_stack = nullptr;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    pcre2_match_data_free(data);
    pcre2_match_context_free(context);
    pcre2_jit_stack_free(jit_stack);
    pcre2_code_free(located);
    pcre2_code_free(code);
  }

  // The leftmost match starting at or after `pos`, as ripgrep's byte-wise
  // search would find it.
  std::expected<std::optional<Span>, MatchFailure> find(std::string_view text, std::size_t pos) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    if (pos < n && is_continuation(bytes[pos])) {
      if (empty_inside_char) return Span{pos, pos};
      for (int k = 0; k < 3 && pos < n && is_continuation(bytes[pos]); ++k) ++pos;
    }
    int rc = match_at(bytes, n, pos);
    std::optional<Span> found;
    if (rc >= 0) {
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
      found = Span{ov[0], ov[1]};
    } else if (rc != PCRE2_ERROR_NOMATCH) {
      return std::unexpected(MatchFailure::LimitExceeded);
    }
    if (empty_inside_char) {
      // The first position inside a multi-byte character before the match
      // PCRE2 found has an empty match of its own.
      std::size_t limit = found ? found->start : n;
      for (std::size_t t = pos; t < limit; ++t) {
        if (bytes[t] >= 0xC0 && t + 1 < n && is_continuation(bytes[t + 1])) {
          return Span{t + 1, t + 1};
        }
      }
    }
    return found;
  }

  // JIT compilation costs more than compiling; a search whose candidate list
  // is empty never pays it. Without JIT (unsupported, or no executable
  // memory) the interpreter gives the same answers, slower.
  void prepare_jit() {
    if (jit_tried) return;
    jit_tried = true;
    jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
  }

  // The leftmost match from `pos` on. Every attempt first runs under the
  // cheap limit (JIT when there is one); only a search in which some attempt
  // needs more takes the slow road of `match_charged`.
  int match_at(const unsigned char* bytes, std::size_t n, std::size_t pos) {
    int rc = match_fast(bytes, n, pos);
    if (rc != PCRE2_ERROR_MATCHLIMIT) return rc;
    rc = match_charged(bytes, n, pos);
    pcre2_set_match_limit(context, kCheapLimit);
    return rc;
  }

  int match_fast(const unsigned char* bytes, std::size_t n, std::size_t pos) {
    if (!jit) return pcre2_match(code, bytes, n, pos, 0, data, context);
    return jit_match(code, bytes, n, pos);
  }

  // JIT matching starts on PCRE2's small default stack; a match that needs
  // more gets a big one (allocated once) and is run again.
  int jit_match(const pcre2_code* c, const unsigned char* bytes, std::size_t n, std::size_t pos) {
    int rc = pcre2_jit_match(c, bytes, n, pos, 0, data, context);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT && jit_stack == nullptr) {
      jit_stack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
      if (jit_stack == nullptr) return rc;
      pcre2_jit_stack_assign(context, nullptr, jit_stack);
      rc = pcre2_jit_match(c, bytes, n, pos, 0, data, context);
    }
    return rc;
  }

  // `text` compiled with the options of the engine pattern, or null (`*err`
  // says why, 0 when out of memory).
  pcre2_code* compile_pattern(std::string_view text, int* err = nullptr) const {
    int e = 0;
    PCRE2_SIZE err_offset = 0;
    pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
    if (cctx == nullptr) {
      if (err) *err = 0;
      return nullptr;
    }
    pcre2_set_newline(cctx, PCRE2_NEWLINE_LF);
    pcre2_set_parens_nest_limit(cctx, kParensNestLimit);
    pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), compile_options, &e,
                                  &err_offset, cctx);
    pcre2_compile_context_free(cctx);
    if (err) *err = e;
    return c;
  }

  // Some attempt from `pos` on exceeds the cheap limit. The search is run
  // again with a callout at the pattern's start, which tells which attempt
  // it was; that attempt alone (the callout fails every other start) is run
  // at four times the limit until it completes, or the ladder's top fails
  // the search, and is charged the limit it needed; then the search goes on
  // from the next position. Callouts that return 0 change no answer, so the
  // result is the leftmost match, and an attempt counts the same steps
  // alone as inside the search: the charge is a function of the text and
  // the pattern.
  int match_charged(const unsigned char* bytes, std::size_t n, std::size_t pos) {
    if (!prepare_located()) return PCRE2_ERROR_MATCHLIMIT;
    for (;;) {
      attempts.only = SIZE_MAX;
      pcre2_set_match_limit(context, kCheapLimit);
      int rc = run_located(bytes, n, pos);
      if (rc != PCRE2_ERROR_MATCHLIMIT) return rc;
      const std::size_t start = attempts.last;
      attempts.only = start;
      std::uint32_t limit = kCheapLimit;
      do {
        limit = std::min(limit * 4, kMatchLimit);
        pcre2_set_match_limit(context, limit);
        rc = run_located(bytes, n, start);
      } while (rc == PCRE2_ERROR_MATCHLIMIT && limit < kMatchLimit);
      attempts.only = SIZE_MAX;
      if (!charge(limit)) return PCRE2_ERROR_MATCHLIMIT;
      if (rc != PCRE2_ERROR_NOMATCH) return rc;  // a match, or an error
      pos = next_start(bytes, n, start);
      if (pos > n) return PCRE2_ERROR_NOMATCH;
      pcre2_set_match_limit(context, kCheapLimit);
      rc = match_fast(bytes, n, pos);
      if (rc != PCRE2_ERROR_MATCHLIMIT) return rc;
    }
  }

  static int on_attempt(pcre2_callout_block* block, void* data) {
    auto* a = static_cast<Attempts*>(data);
    if (a->only != SIZE_MAX && block->start_match != a->only) return PCRE2_ERROR_NOMATCH;
    a->last = block->start_match;
    return 0;
  }

  bool prepare_located() {
    if (!located_tried) {
      located_tried = true;
      // A group around the whole pattern, so that the callout precedes
      // every alternative.
      located = compile_pattern("(?C1)(?:" + engine_pattern + ")");
      located_jit = located && jit && pcre2_jit_compile(located, PCRE2_JIT_COMPLETE) == 0;
      pcre2_set_callout(context, &Impl::on_attempt, &attempts);
    }
    return located != nullptr;
  }

  int run_located(const unsigned char* bytes, std::size_t n, std::size_t pos) {
    if (!located_jit) return pcre2_match(located, bytes, n, pos, 0, data, context);
    return jit_match(located, bytes, n, pos);
  }

  // The next position an unanchored search would try after `pos`: not
  // inside a character.
  static std::size_t next_start(const unsigned char* bytes, std::size_t n, std::size_t pos) {
    ++pos;
    while (pos < n && is_continuation(bytes[pos])) ++pos;
    return pos;
  }

  // False once the current text's charges pass its allowance.
  bool charge(std::uint64_t steps) {
    if (work == nullptr) return true;
    work->charged += steps;
    return work->charged <= work->allowance;
  }

  // Line mode with a required text: only lines that contain it can match,
  // and each of those is searched alone (the subject ends at its LF, which
  // the translation treats as the same edge). A whole-text search would try
  // every start position of lines that cannot match.
  std::expected<std::vector<LineMatch>, MatchFailure> match_candidate_lines(std::string_view text) {
    std::vector<LineMatch> lines;
    std::size_t line = 0;
    std::size_t counted_to = 0;
    std::size_t pos = 0;  // always a line start
    while (pos < text.size()) {
      std::size_t hit = core::find(text, line_filter, pos);
      if (hit == std::string_view::npos) break;
      // Not string_view::rfind: it steps back a byte at a time.
      const char* lf_before = core::find_last_byte(text.data() + pos, hit - pos, '\n');
      std::size_t start = lf_before ? static_cast<std::size_t>(lf_before - text.data()) + 1 : pos;
      std::size_t end = text.find('\n', hit);
      if (end == std::string_view::npos) end = text.size();
      std::size_t count = 0;
      auto done = for_each_in(text.substr(0, end), start, std::string_view::npos,
                              [&](const Span&) { ++count; });
      if (!done) return std::unexpected(done.error());
      if (count > 0) {
        line += count_line_feeds(text.data() + counted_to, start - counted_to);
        counted_to = start;
        add_match(lines, line, count);
      }
      pos = end + 1;
    }
    return lines;
  }

  template <class F>
  std::expected<void, MatchFailure> for_each_match(std::string_view text, F&& on_match) {
    // An empty match at the very end after a final LF (or in an empty text)
    // would start on a line that does not exist; ripgrep never sees it.
    const std::size_t no_line =
        text.empty() || text.back() == '\n' ? text.size() : std::string_view::npos;
    return for_each_in(text, 0, no_line, std::forward<F>(on_match));
  }

  // The iteration over `text` from `pos` on; a match starting at `no_line`
  // ends it unreported.
  template <class F>
  std::expected<void, MatchFailure> for_each_in(std::string_view text, std::size_t pos,
                                                std::size_t no_line, F&& on_match) {
    prepare_jit();
    std::optional<std::size_t> last_end;
    while (pos <= text.size()) {
      auto m = find(text, pos);
      if (!m) return std::unexpected(m.error());
      if (!*m) break;
      Span s = **m;
      if (s.start == s.end) {
        pos = s.end + 1;
        if (last_end == s.end) continue;
      } else {
        pos = s.end;
      }
      last_end = s.end;
      if (s.start == no_line) break;
      on_match(s);
    }
    return {};
  }
};

Matcher::Matcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Matcher::Matcher(Matcher&&) noexcept = default;
Matcher& Matcher::operator=(Matcher&&) noexcept = default;
Matcher::~Matcher() = default;

core::OrReason<Matcher> Matcher::compile(std::string_view pattern,
                                                     const MatchOptions& opts) {
  pattern::ParseOptions parse_opts;
  parse_opts.case_insensitive = opts.case_insensitive;
  parse_opts.multi_line = true;
  parse_opts.dot_matches_new_line = opts.multiline;
  auto hir = pattern::parse(pattern, parse_opts);
  if (!hir) return std::unexpected("regex parse failed: " + hir.error());
  return from_hir(**hir, opts);
}

core::OrReason<Matcher> Matcher::from_hir(const pattern::Hir& hir,
                                                      const MatchOptions& opts) {
  auto translation = detail::translate(hir, !opts.multiline);
  if (!translation) return std::unexpected("regex compile failed: " + translation.error());

  auto impl = std::make_unique<Impl>();
  impl->engine_pattern = std::move(translation->pattern);
  impl->empty_inside_char = translation->empty_inside_char;
  impl->counts_match_ripgrep = opts.multiline || !translation->has_text_start;
  // One byte is too common to pick lines by.
  if (!opts.multiline && translation->line_filter.size() >= 2) {
    impl->line_filter = std::move(translation->line_filter);
  }
  impl->required_texts = std::move(translation->required_texts);
  impl->multiline = opts.multiline;

  impl->limit_starts = opts.multiline && !impl->required_texts.empty();
  impl->compile_options = kCompileOptions | (impl->limit_starts ? PCRE2_USE_OFFSET_LIMIT : 0);
  int err = 0;
  impl->code = impl->compile_pattern(impl->engine_pattern, &err);
  if (impl->code == nullptr) {
    return std::unexpected("regex compile failed: " + (err ? pcre2_message(err) : std::string("out of memory")));
  }

  impl->data = pcre2_match_data_create_from_pattern(impl->code, nullptr);
  impl->context = pcre2_match_context_create(nullptr);
  if (impl->data == nullptr || impl->context == nullptr) {
    return std::unexpected(std::string("regex compile failed: out of memory"));
  }
  pcre2_set_match_limit(impl->context, kCheapLimit);
  pcre2_set_heap_limit(impl->context, kHeapLimitKiB);
  return Matcher(std::move(impl));
}

std::expected<std::vector<LineMatch>, MatchFailure> Matcher::match_lines(std::string_view text,
                                                                         MatchWork* work) const {
  impl_->work = work;
  std::vector<LineMatch> lines;
  if (!may_match(text)) return lines;
  if (!impl_->line_filter.empty()) return impl_->match_candidate_lines(text);
  std::size_t line = 0;
  std::size_t counted_to = 0;  // LFs before this offset are in `line`
  auto done = impl_->for_each_match(text, [&](const Span& s) {
    line += count_line_feeds(text.data() + counted_to, s.start - counted_to);
    counted_to = s.start;
    add_match(lines, line);
  });
  if (!done) return std::unexpected(done.error());
  return lines;
}

std::expected<std::vector<Span>, MatchFailure> Matcher::match_spans(std::string_view text,
                                                                   MatchWork* work) const {
  impl_->work = work;
  std::vector<Span> spans;
  const auto limit = impl_->start_limit(text);
  if (!limit) return spans;
  if (impl_->limit_starts) pcre2_set_offset_limit(impl_->context, *limit);
  auto done = impl_->for_each_match(text, [&](const Span& s) { spans.push_back(s); });
  if (!done) return std::unexpected(done.error());
  return spans;
}

bool Matcher::counts_match_ripgrep() const { return impl_->counts_match_ripgrep; }

const std::vector<std::string>& Matcher::required_texts() const { return impl_->required_texts; }

bool Matcher::may_match(std::string_view bytes) const {
  return std::all_of(impl_->required_texts.begin(), impl_->required_texts.end(),
                     [&](const std::string& c) { return core::contains(bytes, c); });
}

void Matcher::filter_lines_by(std::size_t i) {
  // One byte is too common to pick lines by; span mode has no lines.
  if (!impl_->multiline && i < impl_->required_texts.size() && impl_->required_texts[i].size() >= 2) {
    impl_->line_filter = impl_->required_texts[i];
  }
}

const std::string& Matcher::engine_pattern() const { return impl_->engine_pattern; }

std::size_t Matcher::compiled_size() const {
  std::size_t size = 0;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_SIZE, &size);
  return size;
}

}  // namespace matcher
