// Line-mode matching throughput on real source text, against two peers
// measured in the same run: the same PCRE2 pattern run line by line (what
// searching each line alone costs), and ripgrep counting matches in the same
// text as a file (a whole process, so its start-up is included).
//
// VELGREP_CORPUS names the corpus root (bench/prepare-corpora).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <pcre2.h>

#include "corpus_slice.h"
#include "matcher/matcher.h"

namespace {

// The same patterns run over one in-memory slice in three ways, chosen by an index into this
// table. The first two benchmarks compile through Matcher before timing starts, and the per-line
// peer takes its translated pattern from there. Both put their match count in the label, so the
// two can be compared; the ripgrep run discards its output and shows only the pattern.
const char* const kPatterns[] = {
    "kmalloc", "\\bstatic\\b", "struct.*lock", "static\\s+\\w+", "[A-Z]\\w*_MAX", "(?i)mutex",
    "\\w+_lock\\(", "\\b\\w+_lock\\b", "\\b[A-Z]\\w*_MAX\\b",
};
constexpr int kCount = static_cast<int>(sizeof kPatterns / sizeof kPatterns[0]);

const std::string& text() {
  static const std::string t = benchcorpus::source_slice(16u << 20);
  return t;
}

// Adds up matches, not matching lines, to agree with what the per-line loop counts.
std::size_t total(const std::vector<matcher::LineMatch>& lines) {
  std::size_t n = 0;
  for (const auto& l : lines) n += l.count;
  return n;
}

void BM_MatchLines(benchmark::State& state) {
  const char* pattern = kPatterns[state.range(0)];
  auto m = matcher::Matcher::compile(pattern, {});
  if (!m) {
    state.SkipWithError(m.error().c_str());
    return;
  }
  std::size_t matches = 0;
  for (auto _ : state) {
    auto lines = m->match_lines(text());
    if (!lines) state.SkipWithError("limit");
    matches = total(*lines);
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
  state.SetLabel(std::string(pattern) + " matches=" + std::to_string(matches));
}

// The same translated pattern, one pcre2_match loop per line.
void BM_PerLinePeer(benchmark::State& state) {
  const char* pattern = kPatterns[state.range(0)];
  auto m = matcher::Matcher::compile(pattern, {});
  if (!m) {
    state.SkipWithError(m.error().c_str());
    return;
  }
  const std::string& p = m->engine_pattern();
  int err = 0;
  PCRE2_SIZE off = 0;
  pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(cctx, PCRE2_NEWLINE_LF);
  // The slice may hold bytes that are not UTF-8; PCRE2_MATCH_INVALID_UTF lets such lines be
  // searched, since pcre2_jit_match does not check its subject.
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.data()), p.size(),
                                   PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_MULTILINE |
                                       PCRE2_ALT_CIRCUMFLEX | PCRE2_NEVER_BACKSLASH_C,
                                   &err, &off, cctx);
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
  const auto* bytes = reinterpret_cast<PCRE2_SPTR>(text().data());
  std::size_t matches = 0;
  for (auto _ : state) {
    matches = 0;
    std::size_t start = 0;
    while (start < text().size()) {
      std::size_t end = text().find('\n', start);
      // A last line without a line feed ends at the end of the text; start then moves past the
      // size and the loop stops.
      if (end == std::string::npos) end = text().size();
      std::size_t len = end - start;
      std::size_t pos = 0;
      // No offset equals SIZE_MAX, so an empty match at the start of a line still counts.
      std::size_t last_end = SIZE_MAX;
      // pos may equal len, because an empty match can sit at the end of the line.
      while (pos <= len) {
        // The subject stays the whole line and only the start offset moves, so \b can still see
        // the byte before pos.
        if (pcre2_jit_match(code, bytes + start, len, pos, 0, md, nullptr) < 0) break;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        // An empty match must push pos forward or the loop would never end, and it is not counted
        // where the previous match ended. With x* on "xa", "x" counts, the empty match at 1 is
        // skipped and the one at 2 counts, giving 2.
        if (ov[0] == ov[1]) {
          pos = ov[1] + 1;
          if (ov[1] == last_end) continue;
        } else {
          pos = ov[1];
        }
        last_end = ov[1];
        ++matches;
      }
      start = end + 1;
    }
    benchmark::DoNotOptimize(matches);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
  state.SetLabel(std::string(pattern) + " matches=" + std::to_string(matches));
  pcre2_match_data_free(md);
  pcre2_code_free(code);
  pcre2_compile_context_free(cctx);
}

// The text as a file for ripgrep, removed at exit.
struct TextFile {
  std::string path;
  TextFile() {
    const char* dir = std::getenv("TMPDIR");
    // The process id keeps runs going on at the same time from sharing a file.
    path = std::string(dir ? dir : "/tmp") + "/matcher_lines_bench." + std::to_string(getpid()) +
           ".txt";
    // The temporary stream is closed at the end of this statement, so the text is flushed before
    // rg opens the file.
    std::ofstream(path, std::ios::binary) << text();
  }
  ~TextFile() { std::remove(path.c_str()); }
};

// ripgrep on the same text, as a file: `rg --count-matches`.
void BM_RipgrepPeer(benchmark::State& state) {
  const char* pattern = kPatterns[state.range(0)];
  static const TextFile file;
  std::string quoted = "'";
  // The shell must pass the pattern on unchanged, so a single quote closes the string, adds an
  // escaped quote and reopens it: a'b becomes 'a'\''b'.
  for (const char* c = pattern; *c; ++c)
    quoted += *c == '\'' ? std::string("'\\''") : std::string(1, *c);
  quoted += "'";
  const std::string cmd =
      "rg --no-config --count-matches -e " + quoted + " " + file.path + " >/dev/null";
  for (auto _ : state) {
    // Only a failure to create the child process gives -1; the exit status rg uses for no matches
    // is not an error here.
    if (std::system(cmd.c_str()) == -1) state.SkipWithError("rg");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
  state.SetLabel(pattern);
}

}  // namespace

BENCHMARK(BM_MatchLines)->DenseRange(0, kCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerLinePeer)->DenseRange(0, kCount - 1)->Unit(benchmark::kMillisecond);
// The work happens in a child process, which this process's CPU time leaves out, so wall time is
// used.
BENCHMARK(BM_RipgrepPeer)->DenseRange(0, kCount - 1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
