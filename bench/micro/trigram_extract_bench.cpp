// Fold + extract with per-file deduplication, on real kernel sources, against
// the straightforward loop (run counter, branch per window, bitset
// read-modify-write per trigram) measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "corpus_slice.h"
#include "trigram/trigram.h"

namespace {

const std::string& corpus() {
  static const std::string text = benchcorpus::source_slice();
  return text;
}

// Splits the slice into file-sized pieces so the per-file reset is measured too.
std::vector<std::string_view> pieces() {
  std::vector<std::string_view> out;
  std::string_view all = corpus();
  while (!all.empty()) {
    const std::size_t n = std::min<std::size_t>(all.size(), 12000);
    out.push_back(all.substr(0, n));
    all.remove_prefix(n);
  }
  return out;
}

void BM_FusedFoldExtract(benchmark::State& state) {
  const auto ps = pieces();
  trigram::Extractor ex;
  std::size_t distinct = 0;
  for (auto _ : state) {
    for (auto p : ps) distinct += ex.fold_extract_slots(p).size();
  }
  benchmark::DoNotOptimize(distinct);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().size()));
}
BENCHMARK(BM_FusedFoldExtract)->Unit(benchmark::kMillisecond);

// The peer: lowercase on the fly, count the run, test-and-set a bit per window.
void BM_StraightforwardBitset(benchmark::State& state) {
  const auto ps = pieces();
  std::vector<std::uint64_t> bits(trigram::kSlotCount / 64);
  std::vector<std::uint32_t> list;
  std::size_t distinct = 0;
  for (auto _ : state) {
    for (auto p : ps) {
      for (auto s : list) bits[s >> 6] &= ~(1ull << (s & 63));
      list.clear();
      int run = 0;
      std::uint32_t b0 = 0, b1 = 0;
      for (unsigned char c : p) {
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
        if (!trigram::is_word_byte(c)) {
          run = 0;
          continue;
        }
        ++run;
        if (run >= 3) {
          const std::uint32_t slot = trigram::slot_of(b0 << 16 | b1 << 8 | c);
          std::uint64_t& w = bits[slot >> 6];
          const std::uint64_t m = 1ull << (slot & 63);
          if (!(w & m)) list.push_back(slot);
          w |= m;
        }
        b0 = b1;
        b1 = c;
      }
      distinct += list.size();
    }
  }
  benchmark::DoNotOptimize(distinct);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().size()));
}
BENCHMARK(BM_StraightforwardBitset)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
