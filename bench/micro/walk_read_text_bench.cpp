// UTF-8 validation as read_text does it, on real sources, against simdjson's
// SIMD validator and a plain scalar one, measured in the same run.
#include <benchmark/benchmark.h>

#include <simdjson.h>

#include "core/utf8.h"
#include "corpus_slice.h"

namespace {

const std::string& corpus() {
  // Built on the first call and kept for the whole run, so the three benchmarks validate the same
  // bytes.
  static const std::string text = benchcorpus::source_slice(64u << 20);
  return text;
}

void BM_Validate(benchmark::State& state) {
  bool ok = true;
  // `&=` does not short-circuit, so the validator still runs on each iteration even after `ok` has
  // turned false.
  for (auto _ : state) ok &= core::utf8_valid(corpus());
  benchmark::DoNotOptimize(ok);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().size()));
}
BENCHMARK(BM_Validate)->Unit(benchmark::kMillisecond);

void BM_SimdjsonValidate(benchmark::State& state) {
  bool ok = true;
  for (auto _ : state) ok &= simdjson::validate_utf8(corpus().data(), corpus().size());
  benchmark::DoNotOptimize(ok);
  // Total bytes over all iterations, from which the library derives a throughput comparable
  // between the benchmarks.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().size()));
}
BENCHMARK(BM_SimdjsonValidate)->Unit(benchmark::kMillisecond);

void BM_ScalarValidate(benchmark::State& state) {
  bool ok = true;
  for (auto _ : state) {
    const std::string& s = corpus();
    for (std::size_t i = 0; i < s.size();) {
      const std::size_t n = core::utf8_sequence_length(s, i);
      // Zero marks an invalid sequence. It has to end the scan, since adding it to `i` would loop
      // forever; the next iteration starts again at byte 0.
      if (!n) {
        ok = false;
        break;
      }
      i += n;
    }
  }
  benchmark::DoNotOptimize(ok);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().size()));
}
BENCHMARK(BM_ScalarValidate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
