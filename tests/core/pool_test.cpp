// The worker pool: every item exactly once, the ordered variant's prefix
// rule, and no thread at all for one worker.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/pool.h"

namespace {

TEST(WorkerPool, EveryItemOnceOnEveryPoolSize) {
  for (const unsigned workers : {1u, 3u, 16u}) {
    core::WorkerPool pool(workers);
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}}) {
      for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{1000}}) {
        std::vector<std::atomic<int>> seen(n);
        std::atomic<bool> worker_in_range{true};
        pool.for_each(
            n,
            [&](std::size_t i, unsigned w) {
              seen[i].fetch_add(1);
              if (w >= pool.size()) worker_in_range = false;
            },
            chunk);
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(seen[i].load(), 1) << workers << " " << chunk << " " << i;
        EXPECT_TRUE(worker_in_range);
      }
    }
  }
}

TEST(WorkerPool, OneWorkerRunsEverythingOnTheCallingThread) {
  core::WorkerPool pool(1);
  const auto caller = std::this_thread::get_id();
  bool elsewhere = false;
  pool.run([&](unsigned w) { elsewhere = elsewhere || w != 0 || std::this_thread::get_id() != caller; });
  pool.for_each(100, [&](std::size_t, unsigned) { elsewhere = elsewhere || std::this_thread::get_id() != caller; });
  pool.for_each_ordered(
      100, [&](std::size_t, unsigned) { elsewhere = elsewhere || std::this_thread::get_id() != caller; },
      [](std::size_t) { return true; });
  EXPECT_FALSE(elsewhere);
  EXPECT_GE(core::available_cpus(), 1u);
  EXPECT_EQ(core::threads_for(5), 5u);
  EXPECT_LE(core::threads_for(0), core::kMaxDefaultThreads);
}

// A job of k workers runs on workers 0..k-1 only, also after a larger job
// has started more threads.
TEST(WorkerPool, AJobRunsOnAsManyWorkersAsItAsksFor) {
  core::WorkerPool pool(8);
  for (const unsigned k : {2u, 8u, 3u, 1u, 20u}) {
    std::mutex mu;
    std::multiset<unsigned> ran;
    pool.run(
        [&](unsigned w) {
          std::lock_guard lock(mu);
          ran.insert(w);
        },
        k);
    std::multiset<unsigned> expected;
    for (unsigned w = 0; w < std::min(k, 8u); ++w) expected.insert(w);
    EXPECT_EQ(ran, expected) << k;
  }
}

// Items are consumed in order, one at a time, and exactly the prefix up to
// the item at which consume stops; whatever was produced past it is never
// consumed. Many rounds, so that the workers race differently.
TEST(WorkerPool, OrderedConsumesThePrefixUpToTheStop) {
  for (const unsigned workers : {1u, 4u, 16u}) {
    core::WorkerPool pool(workers);
    for (int round = 0; round < 50; ++round) {
      const std::size_t n = 500;
      const std::size_t stop_at = round % 2 ? n : static_cast<std::size_t>(round * 9);
      std::vector<std::size_t> produced(n, 0);
      std::vector<std::size_t> consumed;
      std::atomic<int> consuming{0};
      bool overlapped = false;
      pool.for_each_ordered(
          n, [&](std::size_t i, unsigned) { produced[i] = i * 3 + 1; },
          [&](std::size_t i) {
            if (consuming.fetch_add(1) != 0) overlapped = true;
            consumed.push_back(produced[i]);
            consuming.fetch_sub(1);
            return i != stop_at;
          });
      ASSERT_FALSE(overlapped);
      const std::size_t expected = std::min(n, stop_at + 1);
      ASSERT_EQ(consumed.size(), expected) << workers << " " << round;
      for (std::size_t i = 0; i < expected; ++i) ASSERT_EQ(consumed[i], i * 3 + 1);
    }
  }
}

}  // namespace
