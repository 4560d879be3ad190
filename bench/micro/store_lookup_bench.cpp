// Looking up a trigram in index.bin and decoding its list from postings.bin,
// in place, on a synthetic index shaped like the Linux kernel's: 78,000
// files, 200,000 trigrams whose list lengths fall off like a power law (a
// few lists hold nearly every file, most hold a handful). Peers measured in
// the same run: std::lower_bound over a plain array of the same trigrams,
// and copying the same ids out of a plain array.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "store/format.h"

namespace {

constexpr std::uint32_t kFiles = 78'000;
constexpr std::size_t kTrigrams = 200'000;

struct Index {
  std::vector<std::uint32_t> trigrams;
  std::vector<std::vector<std::uint32_t>> ids;
  std::string index_bin;
  std::string postings_bin;

  Index() {
    std::mt19937 rng(5);
    // 200,000 of the 250,047 possible trigram values (word bytes only).
    const std::string word = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
    for (char a : word)
      for (char b : word)
        for (char c : word) trigrams.push_back(static_cast<std::uint32_t>(a) << 16 | static_cast<std::uint32_t>(b) << 8 | static_cast<std::uint8_t>(c));
    std::shuffle(trigrams.begin(), trigrams.end(), rng);
    trigrams.resize(kTrigrams);
    std::sort(trigrams.begin(), trigrams.end());
    std::vector<std::string> encoded(kTrigrams);
    std::vector<std::size_t> rank(kTrigrams);
    for (std::size_t i = 0; i < kTrigrams; ++i) rank[i] = i;
    std::shuffle(rank.begin(), rank.end(), rng);
    ids.resize(kTrigrams);
    for (std::size_t i = 0; i < kTrigrams; ++i) {
      const double len = kFiles / (1.0 + static_cast<double>(rank[i]) / 8.0);
      const auto n = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(len));
      std::vector<std::uint32_t>& v = ids[i];
      for (std::uint32_t id = static_cast<std::uint32_t>(rng()) % std::max<std::uint32_t>(1, kFiles / n); id < kFiles && v.size() < n;
           id += 1 + static_cast<std::uint32_t>(rng()) % std::max<std::uint32_t>(1, 2 * kFiles / n)) {
        v.push_back(id);
      }
      if (v.empty()) v.push_back(static_cast<std::uint32_t>(rng()) % kFiles);
      store::append_ids(encoded[i], v);
    }
    std::vector<store::PostingList> lists;
    for (std::size_t i = 0; i < kTrigrams; ++i) lists.push_back({trigrams[i], static_cast<std::uint32_t>(ids[i].size()), encoded[i]});
    index_bin = store::encode_index(lists);
    postings_bin = store::encode_postings(lists);
  }

  std::span<const std::uint8_t> index() const { return {reinterpret_cast<const std::uint8_t*>(index_bin.data()), index_bin.size()}; }
  std::span<const std::uint8_t> postings() const { return {reinterpret_cast<const std::uint8_t*>(postings_bin.data()), postings_bin.size()}; }
};

const Index& idx() {
  static const Index i;
  return i;
}

// Lookups of random trigrams in the table (present) or near it (absent).
std::vector<std::uint32_t> probes(bool present) {
  std::mt19937 rng(9);
  std::vector<std::uint32_t> out;
  for (int i = 0; i < 4096; ++i) {
    const std::uint32_t t = idx().trigrams[rng() % kTrigrams];
    out.push_back(present ? t : t ^ 0x80);  // bit 7 set: never a word byte
  }
  return out;
}

void BM_FindEntry(benchmark::State& state) {
  const auto ps = probes(state.range(0) != 0);
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(store::find_entry(idx().index(), ps[i++ & 4095]));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_LowerBoundPeer(benchmark::State& state) {
  const auto ps = probes(state.range(0) != 0);
  const auto& keys = idx().trigrams;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::uint32_t t = ps[i++ & 4095];
    const auto it = std::lower_bound(keys.begin(), keys.end(), t);
    benchmark::DoNotOptimize(it != keys.end() && *it == t);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// The list of the trigram whose length is nearest state.range(0).
std::size_t list_of_length(std::int64_t want) {
  std::size_t best = 0;
  for (std::size_t i = 0; i < kTrigrams; ++i) {
    const auto d = std::llabs(static_cast<long long>(idx().ids[i].size()) - want);
    if (d < std::llabs(static_cast<long long>(idx().ids[best].size()) - want)) best = i;
  }
  return best;
}

void BM_Decode(benchmark::State& state) {
  const std::size_t i = list_of_length(state.range(0));
  const auto e = store::find_entry(idx().index(), idx().trigrams[i]);
  std::vector<std::uint32_t> out;
  for (auto _ : state) {
    out.clear();
    store::decode_postings(idx().postings(), e->count, e->offset, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * idx().ids[i].size()));
}

void BM_CopyPeer(benchmark::State& state) {
  const std::size_t i = list_of_length(state.range(0));
  const auto& ids = idx().ids[i];
  std::vector<std::uint32_t> out;
  for (auto _ : state) {
    out.clear();
    out.insert(out.end(), ids.begin(), ids.end());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ids.size()));
}

// What a query clause costs: look up a random trigram and decode its list.
void BM_LookupAndDecode(benchmark::State& state) {
  const auto ps = probes(true);
  std::vector<std::uint32_t> out;
  std::size_t i = 0, n = 0;
  for (auto _ : state) {
    out.clear();
    const auto e = store::find_entry(idx().index(), ps[i++ & 4095]);
    store::decode_postings(idx().postings(), e->count, e->offset, out);
    n += out.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(n));
}

BENCHMARK(BM_FindEntry)->Arg(1)->Arg(0);
BENCHMARK(BM_LowerBoundPeer)->Arg(1)->Arg(0);
BENCHMARK(BM_Decode)->Arg(10)->Arg(1000)->Arg(78000);
BENCHMARK(BM_CopyPeer)->Arg(10)->Arg(1000)->Arg(78000);
BENCHMARK(BM_LookupAndDecode);

}  // namespace

BENCHMARK_MAIN();
