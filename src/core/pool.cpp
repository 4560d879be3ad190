#include "core/pool.h"

#include <unistd.h>

#include <algorithm>
#include <memory>

#include "core/platform.h"

#if defined(VELGREP_LINUX)
#include <sched.h>
#endif

namespace core {

unsigned available_cpus() {
#if defined(VELGREP_LINUX)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

unsigned threads_for(std::uint64_t requested) {
  if (requested != 0) return static_cast<unsigned>(std::min<std::uint64_t>(requested, kMaxThreads));
  return std::min(available_cpus(), kMaxDefaultThreads);
}

// qemu-user, which runs the arm64 build's tests here, hangs threads that
// wait on each other; there the pool does all its work on the calling thread
// (the answer is the same for every worker count).
WorkerPool::WorkerPool(unsigned workers) : workers_(std::max(workers, 1u)) {
#if defined(VELGREP_EMULATED)
  workers_ = 1;
#endif
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::start(unsigned threads) {
  threads_.reserve(workers_ - 1);
  while (threads_.size() < threads) {
    const auto w = static_cast<unsigned>(threads_.size()) + 1;
    threads_.emplace_back([this, w] { serve(w); });
  }
}

void WorkerPool::serve(unsigned w) {
  std::uint64_t seen = 0;
  for (;;) {
    const std::function<void(unsigned)>* task;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      if (w >= active_) continue;  // not in this job
      task = task_;
    }
    (*task)(w);
    std::lock_guard lock(mu_);
    if (--running_ == 0) done_.notify_one();
  }
}

void WorkerPool::run(const std::function<void(unsigned)>& task, unsigned workers) {
  workers = std::clamp(workers, 1u, workers_);
  if (workers == 1) {
    task(0);
    return;
  }
  start(workers - 1);
  {
    std::lock_guard lock(mu_);
    task_ = &task;
    running_ = workers - 1;
    active_ = workers;
    ++generation_;
  }
  wake_.notify_all();
  task(0);
  std::unique_lock lock(mu_);
  done_.wait(lock, [&] { return running_ == 0; });
  task_ = nullptr;
}

void WorkerPool::for_each(std::size_t n, const std::function<void(std::size_t, unsigned)>& body,
                          std::size_t chunk) {
  chunk = std::max<std::size_t>(chunk, 1);
  if (workers_ == 1 || n <= chunk) {
    for (std::size_t i = 0; i < n; ++i) body(i, 0);
    return;
  }
  std::atomic<std::size_t> next{0};
  run([&](unsigned w) {
    for (;;) {
      const std::size_t from = next.fetch_add(chunk, std::memory_order_relaxed);
      if (from >= n) return;
      const std::size_t to = std::min(n, from + chunk);
      for (std::size_t i = from; i < to; ++i) body(i, w);
    }
  });
}

void WorkerPool::for_each_ordered(std::size_t n, const std::function<void(std::size_t, unsigned)>& produce,
                                  const std::function<bool(std::size_t)>& consume, unsigned workers) {
  if (workers_ == 1 || workers <= 1) {
    for (std::size_t i = 0; i < n; ++i) {
      produce(i, 0);
      if (!consume(i)) return;
    }
    return;
  }
  const auto done = std::make_unique<std::atomic<bool>[]>(n);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> settled{false};  // consume said stop
  // Whoever finishes an item consumes as far as the items are done, holding
  // `busy`. A worker that finds it held leaves its item to the holder, who
  // looks again after letting go: in the single total order of these
  // sequentially consistent operations, either the worker's "done" comes
  // before the holder's second look, or the worker takes `busy` itself.
  std::atomic<bool> busy{false};
  std::size_t frontier = 0;  // items before it are consumed; only touched holding `busy`
  auto advance = [&] {
    while (!busy.exchange(true)) {
      std::size_t f = frontier;
      while (!settled.load(std::memory_order_relaxed) && f < n && done[f].load()) {
        if (!consume(f)) settled.store(true, std::memory_order_relaxed);
        ++f;
      }
      frontier = f;
      busy.store(false);
      if (settled.load(std::memory_order_relaxed) || f >= n || !done[f].load()) return;
    }
  };
  run([&](unsigned w) {
    while (!settled.load(std::memory_order_relaxed)) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n) return;
      produce(i, w);
      done[i].store(true);
      advance();
    }
  }, workers);
}

namespace {

WorkerPool*& the_pool() {
  static WorkerPool* p = nullptr;
  return p;
}

}  // namespace

WorkerPool& pool() {
  auto& p = the_pool();
  if (!p) p = new WorkerPool(threads_for(0));
  return *p;
}

void set_threads(std::uint64_t requested) {
  auto& p = the_pool();
  const unsigned n = threads_for(requested);
  if (p && p->size() == n) return;
  delete p;
  p = new WorkerPool(n);
}

}  // namespace core
