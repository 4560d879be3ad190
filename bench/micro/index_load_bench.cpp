// SearchIndex::load of a saved index (metadata included), against simdjson's
// DOM parse of the same metadata.json plus building the file table, measured
// in the same run. VELGREP_BENCH_INDEX names the index directory (for
// example one built by `velgrep index` on the kernel corpus).
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "index/search_index.h"

namespace {

std::string index_dir() {
  const char* dir = std::getenv("VELGREP_BENCH_INDEX");
  return dir ? dir : "/tmp/velgrep-bench/vg-search-index";
}

void BM_SearchIndexLoad(benchmark::State& state) {
  std::size_t files = 0;
  for (auto _ : state) {
    auto ix = idx::SearchIndex::load(index_dir());
    if (!ix) {
      state.SkipWithError(ix.error().message().c_str());
      return;
    }
    files += ix->files.size();
  }
  benchmark::DoNotOptimize(files);
}
BENCHMARK(BM_SearchIndexLoad)->Unit(benchmark::kMillisecond);

void BM_SimdjsonDomTable(benchmark::State& state) {
  struct Rec {
    std::string rel;
    std::uint64_t mtime_ms, size;
  };
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::padded_string json;
    if (simdjson::padded_string::load(index_dir() + "/metadata.json").get(json)) {
      state.SkipWithError("cannot read metadata.json");
      return;
    }
    simdjson::dom::element doc;
    if (parser.parse(json).get(doc)) {
      state.SkipWithError("cannot parse metadata.json");
      return;
    }
    std::vector<Rec> table;
    for (simdjson::dom::element f : doc["files"].get_array()) {
      table.push_back({std::string(std::string_view(f["rel"])), std::uint64_t(f["mtime_ms"]), std::uint64_t(f["size"])});
    }
    benchmark::DoNotOptimize(table.data());
  }
}
BENCHMARK(BM_SimdjsonDomTable)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
