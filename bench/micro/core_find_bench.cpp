// Fixed-string search over real source text (the matcher's scan for a
// pattern's required text), against glibc's memmem and std::string_view::find
// measured in the same run, for needles of several kinds: a long identifier,
// a short word, a needle of common letters only.
#include <string.h>

#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "core/bytes.h"
#include "corpus_slice.h"

namespace {

// Each benchmark passes run() a finder of one shape: text, needle and start position in, absolute
// offset or npos out. run() counts every hit in the whole slice once per iteration and puts the
// count in the label, so rows for the same needle can be checked against each other. The benchmark
// argument is an index into kNeedles.
const char* const kNeedles[] = {"irq_domain_alloc_irqs", "TODO", "kmalloc", "_ops", "return err;", "spin_lock_irqsave"};

const std::string& text() {
  // Read from disk once, on the first call, which run() makes before its timed loop.
  static const std::string t = benchcorpus::source_slice(16u << 20);
  return t;
}

template <class Find>
void run(benchmark::State& state, Find&& find) {
  const std::string_view needle = kNeedles[state.range(0)];
  const std::string_view t = text();
  std::size_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    // Restarting one byte after a hit also counts overlapping hits: "aa" in "aaa" gives 2.
    for (std::size_t pos = find(t, needle, 0); pos != std::string_view::npos; pos = find(t, needle, pos + 1)) ++hits;
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
  state.SetLabel(std::string(needle) + " hits=" + std::to_string(hits));
}

void BM_Find(benchmark::State& state) {
  run(state, [](std::string_view t, std::string_view n, std::size_t p) { return core::find(t, n, p); });
}
void BM_FindNarrow(benchmark::State& state) {
  run(state, [](std::string_view t, std::string_view n, std::size_t p) { return core::detail::find_with(core::kBaseIsa, t, n, p); });
}
void BM_MemmemPeer(benchmark::State& state) {
  run(state, [](std::string_view t, std::string_view n, std::size_t p) -> std::size_t {
    // Keeps t.size() - p from wrapping around to a huge length.
    if (p > t.size()) return std::string_view::npos;
    const void* hit = ::memmem(t.data() + p, t.size() - p, n.data(), n.size());
    // The offset is taken from the start of t, not from t + p, because run() continues from it.
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - t.data()) : std::string_view::npos;
  });
}
void BM_StdFindPeer(benchmark::State& state) {
  run(state, [](std::string_view t, std::string_view n, std::size_t p) { return t.find(n, p); });
}

constexpr int kCount = static_cast<int>(sizeof kNeedles / sizeof kNeedles[0]);
// DenseRange includes both ends, so six needles give arguments 0 to 5.
BENCHMARK(BM_Find)->DenseRange(0, kCount - 1);
BENCHMARK(BM_FindNarrow)->DenseRange(0, kCount - 1);
BENCHMARK(BM_MemmemPeer)->DenseRange(0, kCount - 1);
BENCHMARK(BM_StdFindPeer)->DenseRange(0, kCount - 1);

}  // namespace

BENCHMARK_MAIN();
