// Reading metadata.json: the compact scanner against the general reader and
// against a plain simdjson DOM parse that builds the same table, on a file
// shaped like the Linux kernel's (78,000 records). The paths come from
// `rg --files` in the kernel corpus (VELGREP_CORPUS or bench/corpora/linux),
// or are generated when the corpus is missing.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/file.h"
#include "core/utf8.h"
#include "store/metadata.h"

namespace {

std::vector<std::string> corpus_paths() {
  const char* env = std::getenv("VELGREP_CORPUS");
  const std::string root = env ? env : std::string(VELGREP_SOURCE_DIR) + "/bench/corpora/linux";
  std::vector<std::string> out;
  const std::string cmd = "cd '" + root + "' 2>/dev/null && rg --files 2>/dev/null | LC_ALL=C sort";
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
      std::string s(line);
      if (!s.empty() && s.back() == '\n') s.pop_back();
      out.push_back(std::move(s));
    }
    ::pclose(p);
  }
  if (out.size() < 1000) {
    std::fprintf(stderr, "corpus not found under %s: generating paths\n", root.c_str());
    out.clear();
    for (int i = 0; i < 78000; ++i) out.push_back("drivers/gpu/drm/amd/display/dc/dcn" + std::to_string(i % 97) + "/file_" + std::to_string(i) + ".c");
  }
  return out;
}

struct Fixture {
  std::vector<std::string> paths = corpus_paths();
  std::string text;
  std::string path;  // the text as a file, for the benchmarks that read one
  Fixture() {
    std::mt19937_64 rng(1);
    std::vector<store::IndexedFile> files;
    for (const auto& p : paths) files.push_back({p, 1'700'000'000'000ull + rng() % 100'000'000'000ull, rng() % 200'000});
    text = store::serialize_metadata("/home/user/src/linux", std::string(40, 'a'), files);
    char tmpl[] = "/tmp/velgrep-bench-metadata-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    if (fd < 0 || !core::write_all(fd, text)) std::abort();
    ::close(fd);
    path = tmpl;
  }
  ~Fixture() { ::unlink(path.c_str()); }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void report(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().text.size()));
  state.counters["records"] = static_cast<double>(fixture().paths.size());
}

void BM_Compact(benchmark::State& state) {
  const std::string& text = fixture().text;
  for (auto _ : state) {
    state.PauseTiming();
    std::string copy = text;  // a load moves the text it has just read
    state.ResumeTiming();
    auto md = store::parse_metadata(std::move(copy));
    if (!md || md->files.size() != fixture().paths.size()) state.SkipWithError("compact read failed");
    benchmark::DoNotOptimize(md);
    state.PauseTiming();
    md = core::Result<store::Metadata>();  // freeing is not part of reading
    state.ResumeTiming();
  }
  report(state);
}

void BM_General(benchmark::State& state) {
  const std::string& text = fixture().text;
  for (auto _ : state) {
    auto md = store::detail::parse_metadata_general(text);
    if (!md || md->files.size() != fixture().paths.size()) state.SkipWithError("general read failed");
    benchmark::DoNotOptimize(md);
    state.PauseTiming();
    md = core::Result<store::Metadata>();
    state.ResumeTiming();
  }
  report(state);
}

// What the peers do after the DOM parse: the same table the readers build.
bool table_from_dom(simdjson::dom::element doc, store::Metadata& md) {
  md.version = static_cast<std::uint32_t>(doc["version"].get_uint64().value_unsafe());
  md.root = std::string(doc["root"].get_string().value_unsafe());
  simdjson::dom::array files;
  if (doc["files"].get_array().get(files)) return false;
  for (simdjson::dom::object rec : files) {
    md.files.push_back({md.arena.store(rec["rel"].get_string().value_unsafe()),
                        rec["mtime_ms"].get_uint64().value_unsafe(), rec["size"].get_uint64().value_unsafe()});
  }
  return true;
}

// The peer: simdjson's DOM parser (runtime-dispatched SIMD kernel) building
// the same table, the straightforward way to read this file.
void BM_SimdjsonDom(benchmark::State& state) {
  const simdjson::padded_string padded(fixture().text);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    store::Metadata md;
    simdjson::dom::element doc;
    if (parser.parse(padded).get(doc)) state.SkipWithError("dom parse failed");
    if (!table_from_dom(doc, md)) state.SkipWithError("no files");
    benchmark::DoNotOptimize(md);
    state.PauseTiming();
    md = store::Metadata();
    state.ResumeTiming();
  }
  report(state);
}

// Whole loads of the file from the page cache, as a search does.
void BM_LoadMapped(benchmark::State& state) {
  for (auto _ : state) {
    auto md = store::read_metadata(fixture().path);
    if (!md || md->files.size() != fixture().paths.size()) state.SkipWithError("mapped read failed");
    benchmark::DoNotOptimize(md);
  }
  report(state);
}

void BM_LoadReadThenCompact(benchmark::State& state) {
  for (auto _ : state) {
    auto text = core::read_file(fixture().path);
    if (!text || !core::utf8_valid(*text)) state.SkipWithError("read failed");
    auto md = store::parse_metadata(std::move(*text));
    if (!md || md->files.size() != fixture().paths.size()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(md);
  }
  report(state);
}

// The peer for whole loads: read, check, simdjson DOM, table.
void BM_LoadReadThenDom(benchmark::State& state) {
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto text = core::read_file(fixture().path);
    if (!text || !core::utf8_valid(*text)) state.SkipWithError("read failed");
    simdjson::dom::element doc;
    if (parser.parse(*text).get(doc)) state.SkipWithError("dom parse failed");
    store::Metadata md;
    if (!table_from_dom(doc, md)) state.SkipWithError("no files");
    benchmark::DoNotOptimize(md);
  }
  report(state);
}

// Part of the cost of a load that reads instead of mapping.
void BM_Utf8Check(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(core::utf8_valid(fixture().text));
  report(state);
}

void BM_Serialize(benchmark::State& state) {
  std::vector<store::IndexedFile> files;
  for (const auto& p : fixture().paths) files.push_back({p, 1'700'000'000'000ull, 12345});
  for (auto _ : state) benchmark::DoNotOptimize(store::serialize_metadata("/home/user/src/linux", std::nullopt, files));
  report(state);
}

// The scanner's string scan alone, in each version this machine runs, from
// one string-ending byte to the next over the whole document: what a
// platform without vector code pays (label: the version).
void BM_StringScan(benchmark::State& state) {
  const std::string& text = fixture().text;
  const auto isa = static_cast<core::Isa>(state.range(0));
  for (auto _ : state) {
    std::size_t stops = 0;
    for (const char* p = text.data(); p < text.data() + text.size(); ++stops) {
      p = store::detail::find_special_with(isa, false, p, text.data() + text.size()) + 1;
    }
    benchmark::DoNotOptimize(stops);
  }
  report(state);
  state.SetLabel(std::string(core::isa_name(isa)));
}

BENCHMARK(BM_Compact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimdjsonDom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadMapped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadReadThenCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadReadThenDom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8Check)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Serialize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringScan)->Unit(benchmark::kMillisecond)->Apply([](benchmark::internal::Benchmark* b) {
  for (const core::Isa isa : core::available_isas()) b->Arg(static_cast<int>(isa));
});

}  // namespace

BENCHMARK_MAIN();
