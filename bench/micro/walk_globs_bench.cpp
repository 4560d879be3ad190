// Matching one path against the 141 exclusion globs at once, for paths
// typical of a source tree (most match nothing, as in a real walk).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "walk/walk.h"

namespace {

const std::vector<std::string> kPaths = {
    "drivers/net/ethernet/intel/e1000e/netdev.c",
    "arch/x86/include/asm/processor.h",
    "Documentation/admin-guide/kernel-parameters.txt",
    "src/components/Button/index.tsx",
    "node_modules/react/cjs/react.development.js",
    "packages/app/.env.local",
    "assets/images/logo.png",
    "dist/bundle.min.js",
    "yarn.lock",
    "tools/perf/util/annotate.c",
    ".github/workflows/ci.yml",
    "lib/python3.11/site-packages/__pycache__/x.cpython-311.pyc",
    "vendor/github.com/pkg/errors/errors.go",
    "src/main.rs",
    "include/linux/sched.h",
    "a/b/c/d/e/f/g/h/deep_file_name_with_many_characters.cc",
};

void BM_ExclusionSet(benchmark::State& state) {
  const auto set = walk::extra_ignore_set();
  std::size_t i = 0, hits = 0;
  for (auto _ : state) {
    hits += set->is_match(kPaths[i]);
    if (++i == kPaths.size()) i = 0;
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExclusionSet);

// The same globs tried one after another: the peer the set is measured against.
void BM_ExclusionGlobsOneByOne(benchmark::State& state) {
  std::vector<walk::GlobSet> each;
  for (const auto g : walk::kExclusionGlobs) {
    walk::GlobSet::Builder b;
    (void)b.add(g);
    each.push_back(*std::move(b).build());
  }
  std::size_t i = 0, hits = 0;
  for (auto _ : state) {
    for (const auto& s : each) {
      if (s.is_match(kPaths[i])) {
        ++hits;
        break;
      }
    }
    if (++i == kPaths.size()) i = 0;
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExclusionGlobsOneByOne);

}  // namespace

BENCHMARK_MAIN();
