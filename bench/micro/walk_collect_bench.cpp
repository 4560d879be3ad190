// The workspace walk on a real tree. The tree is given by VELGREP_WALK_ROOT
// (default: the Linux corpus of bench/prepare-corpora). With --list ROOT the
// program instead prints collect_sources(ROOT, ROOT) one `rel` a line and
// exits: bench/walk-vs-rg times that against ripgrep and compares the lists.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/file.h"
#include "walk/walk.h"

namespace {

std::string corpus() {
  if (const char* r = std::getenv("VELGREP_WALK_ROOT")) return r;
  return VELGREP_SOURCE_DIR "/bench/corpora/linux";
}

void BM_CollectSources(benchmark::State& state) {
  auto root = core::canonicalize(corpus());
  if (!root) {
    state.SkipWithError("corpus missing; set VELGREP_WALK_ROOT");
    return;
  }
  std::size_t n = 0;
  for (auto _ : state) {
    auto files = walk::collect_sources(*root, *root);
    n = files ? files->size() : 0;
    benchmark::DoNotOptimize(n);
  }
  state.counters["files"] = static_cast<double>(n);
}
BENCHMARK(BM_CollectSources)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--list") == 0) {
    auto root = core::canonicalize(argv[2]);
    if (!root) return 2;
    auto files = walk::collect_sources(*root, *root);
    if (!files) {
      std::fprintf(stderr, "%s\n", files.error().message().c_str());
      return 2;
    }
    std::string out;
    for (const auto& f : *files) {
      out += f.rel;
      out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
