// What starting the worker pool costs: a pool of N workers created and one
// empty job run on it, which starts the threads (the process's pool is never
// destroyed, so its end is not timed). A
// search starts its workers only when its candidates are worth more than
// this; bench/search-vs-rg gives the cost of verifying a megabyte.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/pool.h"

namespace {

void BM_StartPool(benchmark::State& state) {
  const auto workers = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    auto pool = std::make_unique<core::WorkerPool>(workers);
    pool->run([](unsigned w) { benchmark::DoNotOptimize(w); });
    state.PauseTiming();
    pool.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartPool)->Arg(2)->Arg(4)->Arg(12)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One job on a pool whose threads are running already: the wake-up and the
// wait for the last worker.
void BM_RunOnStartedPool(benchmark::State& state) {
  core::WorkerPool pool(static_cast<unsigned>(state.range(0)));
  pool.run([](unsigned) {});
  for (auto _ : state) pool.run([](unsigned w) { benchmark::DoNotOptimize(w); });
}
BENCHMARK(BM_RunOnStartedPool)->Arg(2)->Arg(12)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
