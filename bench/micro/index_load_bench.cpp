// SearchIndex::load of a saved index (metadata included), against simdjson's
// DOM parse of the same metadata.json plus building the file table, measured
// in the same run; on its own, the part of the load that checks the links
// between the three files (what an index without them does not pay); and
// candidate selection (file_ids_for) for identifiers an agent searches,
// against decoding every selected list and merging them.
// VELGREP_BENCH_INDEX names the index directory (for example one built by
// `velgrep index` on the kernel corpus).
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "index/search_index.h"
#include "store/integrity.h"
#include "store/mapped.h"
#include "store/metadata.h"
#include "trigram/trigram.h"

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

void BM_LinkCheckVerify(benchmark::State& state) {
  auto md = store::read_metadata(index_dir() + "/metadata.json");
  auto index_bin = store::MappedFile::map(index_dir() + "/index.bin");
  auto postings_bin = store::MappedFile::map(index_dir() + "/postings.bin");
  if (!md || !index_bin || !postings_bin || !md->linkage) {
    state.SkipWithError("no linked index there");
    return;
  }
  for (auto _ : state) {
    auto check = store::LinkCheck::verify(*md, index_bin->bytes(), postings_bin->bytes());
    if (!check) {
      state.SkipWithError(check.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(check->payload_size());
  }
}
BENCHMARK(BM_LinkCheckVerify)->Unit(benchmark::kMicrosecond);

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

// Identifiers from rare to common on the kernel tree; a literal's clause is
// its trigrams.
constexpr const char* kIdentifiers[] = {"irq_domain_alloc_irqs", "copy_from_user", "spin_lock_irqsave",
                                        "EXPORT_SYMBOL_GPL", "VelmoraProvider"};

const idx::SearchIndex& loaded() {
  static const idx::SearchIndex ix = [] {
    auto r = idx::SearchIndex::load(index_dir());
    return r ? std::move(*r) : idx::SearchIndex{};
  }();
  return ix;
}

void BM_FileIdsFor(benchmark::State& state) {
  const auto clause = trigram::fold_extract(kIdentifiers[state.range(0)]);
  state.SetLabel(kIdentifiers[state.range(0)]);
  std::size_t n = 0;
  for (auto _ : state) n += loaded().file_ids_for(clause).size();
  benchmark::DoNotOptimize(n);
}

// The peer: the same lists selected in the same order, each decoded whole
// and merged with the result so far.
void BM_FileIdsForByMerge(benchmark::State& state) {
  const auto clause = trigram::fold_extract(kIdentifiers[state.range(0)]);
  state.SetLabel(kIdentifiers[state.range(0)]);
  const idx::SearchIndex& ix = loaded();
  std::size_t n = 0;
  for (auto _ : state) {
    std::vector<std::pair<std::uint32_t, trigram::Trigram>> known;
    for (const auto t : clause) {
      if (const auto c = ix.postings().count_of(t)) known.push_back({*c, t});
    }
    std::stable_sort(known.begin(), known.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::size_t limit = std::max<std::size_t>(ix.files.size() / 2, 1);
    std::size_t selected = 0;
    while (selected < known.size() && known[selected].first <= limit) ++selected;
    if (selected == 0) selected = known.size();
    std::vector<std::uint32_t> result = selected ? ix.postings_for(known[0].second) : std::vector<std::uint32_t>{};
    for (std::size_t i = 1; i < selected && !result.empty(); ++i) {
      const auto next = ix.postings_for(known[i].second);
      std::vector<std::uint32_t> merged;
      std::set_intersection(result.begin(), result.end(), next.begin(), next.end(), std::back_inserter(merged));
      result.swap(merged);
    }
    n += result.size();
  }
  benchmark::DoNotOptimize(n);
}

BENCHMARK(BM_FileIdsFor)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FileIdsForByMerge)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
