// The byte kernels in each version this machine runs (scalar, SSE2, AVX2,
// NEON), over the same real source text: what a platform without vector
// code pays. The label names the version; compare each against the scalar
// row of the same kernel.
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "core/bytes.h"
#include "core/platform.h"
#include "core/utf8.h"
#include "corpus_slice.h"

namespace {

const std::string& text() {
  static const std::string t = benchcorpus::source_slice(16u << 20);
  return t;
}

// Source text with a UTF-8 character every 4 KiB: the validator decodes a
// few sequences and skips the rest.
const std::string& utf8_text() {
  static const std::string t = [] {
    std::string s = text();
    for (std::size_t i = 4096; i < s.size(); i += 4096) s.replace(i, 2, "\xC3\xA9");
    return s;
  }();
  return t;
}

template <class Kernel>
void run(benchmark::State& state, const std::string& t, Kernel&& kernel) {
  const auto isa = static_cast<core::Isa>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(kernel(isa, std::string_view(t)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
  state.SetLabel(std::string(core::isa_name(isa)));
}

void BM_CountLineFeeds(benchmark::State& state) {
  run(state, text(), [](core::Isa isa, std::string_view t) {
    return core::detail::count_byte_with(isa, t.data(), t.size(), '\n');
  });
}

void BM_FindIdentifier(benchmark::State& state) {
  run(state, text(), [](core::Isa isa, std::string_view t) {
    std::size_t hits = 0;
    for (std::size_t p = core::detail::find_with(isa, t, "spin_lock_irqsave", 0); p != std::string_view::npos;
         p = core::detail::find_with(isa, t, "spin_lock_irqsave", p + 1)) {
      ++hits;
    }
    return hits;
  });
}

void BM_Utf8Valid(benchmark::State& state) {
  run(state, utf8_text(), [](core::Isa isa, std::string_view t) { return core::detail::utf8_valid_with(isa, t); });
}

// Whole lines back from every 64th byte, as the matcher finds a hit's line
// start: the portable search against the one this build uses (the C
// library's memrchr on Linux).
template <bool kPortable>
void BM_LineStarts(benchmark::State& state) {
  const std::string& t = text();
  for (auto _ : state) {
    std::size_t sum = 0;
    for (std::size_t end = 64; end < t.size(); end += 64) {
      const char* p = kPortable ? core::detail::find_last_byte_portable(t.data(), end, '\n')
                                : core::find_last_byte(t.data(), end, '\n');
      sum += p ? static_cast<std::size_t>(p - t.data()) : 0;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetLabel(kPortable ? "portable" : "this build");
}

void versions(benchmark::internal::Benchmark* b) {
  for (const core::Isa isa : core::available_isas()) b->Arg(static_cast<int>(isa));
}

BENCHMARK(BM_CountLineFeeds)->Apply(versions);
BENCHMARK(BM_FindIdentifier)->Apply(versions);
BENCHMARK(BM_Utf8Valid)->Apply(versions);
BENCHMARK(BM_LineStarts<false>);
BENCHMARK(BM_LineStarts<true>);

}  // namespace

BENCHMARK_MAIN();
