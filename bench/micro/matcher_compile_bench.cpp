// Compile time of typical agent patterns: parsing, translation and PCRE2
// compilation (what every search pays once, also without candidates), the
// same with the JIT compilation that the first match triggers, and all of it
// together with planning, which a search does first.
#include <benchmark/benchmark.h>

#include "pattern/plan.h"
#include "matcher/matcher.h"

namespace {

const char* const kPatterns[] = {
    "SearchIndex", "\\bfoo\\b", "foo.*bar", "function\\s+\\w+", "[A-Z]\\w*Provider",
    "\\bfoo\\b.*\\bbar\\b", "(?i)searchindex",
};

// Planning alone, for the share of the total.
void BM_Plan(benchmark::State& state) {
  const char* pattern = kPatterns[state.range(0)];
  state.SetLabel(pattern);
  for (auto _ : state) benchmark::DoNotOptimize(pattern::plan_pattern(pattern));
}

void BM_Compile(benchmark::State& state) {
  const char* pattern = kPatterns[state.range(0)];
  state.SetLabel(pattern);
  for (auto _ : state) {
    auto m = matcher::Matcher::compile(pattern, {});
    if (!m) state.SkipWithError(m.error().c_str());
    benchmark::DoNotOptimize(m);
  }
}

void BM_CompileAndJit(benchmark::State& state) {
  const char* pattern = kPatterns[state.range(0)];
  state.SetLabel(pattern);
  for (auto _ : state) {
    auto m = matcher::Matcher::compile(pattern, {});
    if (!m) state.SkipWithError(m.error().c_str());
    benchmark::DoNotOptimize(m->match_lines("x\n"));
  }
}

void BM_PlanCompileAndJit(benchmark::State& state) {
  const char* pattern = kPatterns[state.range(0)];
  state.SetLabel(pattern);
  for (auto _ : state) {
    auto plan = pattern::plan_pattern(pattern);
    benchmark::DoNotOptimize(plan);
    auto m = matcher::Matcher::compile(pattern, {});
    if (!m) state.SkipWithError(m.error().c_str());
    benchmark::DoNotOptimize(m->match_lines("x\n"));
  }
}

constexpr int kCount = static_cast<int>(sizeof kPatterns / sizeof kPatterns[0]);

}  // namespace

BENCHMARK(BM_Plan)->DenseRange(0, kCount - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Compile)->DenseRange(0, kCount - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompileAndJit)->DenseRange(0, kCount - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlanCompileAndJit)->DenseRange(0, kCount - 1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
