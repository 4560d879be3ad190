// Planning typical agent patterns (parse + plan, what every search does
// first), and the second parse the matcher makes with its flags, against
// constructing std::regex from the same pattern in the same run.
#include <benchmark/benchmark.h>

#include <regex>
#include <string>

#include "pattern/parser.h"
#include "pattern/plan.h"

namespace {

struct Named {
  const char* name;
  const char* pattern;
};

const Named kPatterns[] = {
    {"identifier", "SearchIndex"},
    {"snake_identifier", "load_or_build"},
    {"word_bounded", R"(\bfoo\b)"},
    {"dot_star", "foo.*bar"},
    {"function_def", R"(function\s+\w+)"},
    {"alternation", "TODO|FIXME|XXX"},
    {"call", R"(\w+\s*\()"},
    {"provider", R"([A-Z]\w*Provider)"},
};

void BM_PlanPattern(benchmark::State& state, const char* p) {
  for (auto _ : state) benchmark::DoNotOptimize(pattern::plan_pattern(p));
}

void BM_ParseForMatcher(benchmark::State& state, const char* p) {
  const pattern::ParseOptions opts{.case_insensitive = true, .multi_line = true};
  for (auto _ : state) benchmark::DoNotOptimize(pattern::parse(p, opts));
}

void BM_StdRegexPeer(benchmark::State& state, const char* p) {
  for (auto _ : state) benchmark::DoNotOptimize(std::regex(p));
}

const bool kRegistered = [] {
  for (const Named& n : kPatterns) {
    benchmark::RegisterBenchmark((std::string("PlanPattern/") + n.name).c_str(), BM_PlanPattern, n.pattern);
    benchmark::RegisterBenchmark((std::string("ParseForMatcher/") + n.name).c_str(), BM_ParseForMatcher,
                                 n.pattern);
    benchmark::RegisterBenchmark((std::string("StdRegexPeer/") + n.name).c_str(), BM_StdRegexPeer, n.pattern);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
