// The process's one worker pool.
//
// Work that is split over threads (the walk's screening, the build, the
// verification of search candidates) runs on a small fixed set of workers
// that the first parallel job starts and that then wait for the next one. The
// calling thread is always worker 0 and works too, so a pool of one worker is
// the single-threaded program: it never starts a thread. Workers produce
// per-item results; whoever calls assembles them in item order, so nothing
// that is printed or written depends on the number of workers.
#pragma once

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace core {

// The CPUs this process may run on: its affinity mask where the platform has
// one, else the processors online. At least 1.
unsigned available_cpus();

// Past this many workers the build and the search got no faster on a
// 15-core machine (the memory bus and the page cache are shared).
inline constexpr unsigned kMaxDefaultThreads = 12;

// More workers than this only cost memory and thread starts.
inline constexpr unsigned kMaxThreads = 256;

// The worker count for a `-j` value: 0 means the available CPUs, capped at
// kMaxDefaultThreads; any value at most kMaxThreads.
unsigned threads_for(std::uint64_t requested);

class WorkerPool {
 public:
  // `workers` counts the calling thread; 0 is taken as 1.
  explicit WorkerPool(unsigned workers);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned size() const { return workers_; }

  // Runs task(w) once on each worker w in [0, workers), concurrently, the
  // calling thread being worker 0; returns when all have returned. Tasks
  // claim their items themselves (see for_each). Threads are started the
  // first time they are needed, so a small job starts few.
  // REQUIRES: not called from inside a task of this pool.
  void run(const std::function<void(unsigned)>& task, unsigned workers = UINT_MAX);

  // body(i, w) for every i in [0, n), items claimed in ascending order by
  // whichever worker is free, `chunk` at a time. With one worker, or fewer
  // than two chunks of items, everything runs on the calling thread.
  void for_each(std::size_t n, const std::function<void(std::size_t, unsigned)>& body, std::size_t chunk = 1);

  // produce(i, w) for items claimed in ascending order; consume(i) for each
  // produced item strictly in item order, by one thread at a time, until it
  // returns false. From then on no item is started, so the items consumed
  // are the same prefix as in a single-threaded loop that stops there.
  // produce must leave item i's result where consume(i) finds it.
  // At most `workers` workers take part.
  void for_each_ordered(std::size_t n, const std::function<void(std::size_t, unsigned)>& produce,
                        const std::function<bool(std::size_t)>& consume, unsigned workers = UINT_MAX);

 private:
  void start(unsigned threads);
  void serve(unsigned w);

  unsigned workers_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(unsigned)>* task_ = nullptr;
  std::uint64_t generation_ = 0;
  unsigned running_ = 0;
  unsigned active_ = 0;  // workers of the current job
  bool stopping_ = false;
  // Plain threads and a flag under mu_ rather than jthread's stop tokens:
  // libstdc++ builds those on raw futex system calls, which a POSIX-only
  // build must not import.
  std::vector<std::thread> threads_;
};

// The process's pool, sized by set_threads (all available CPUs, capped,
// until then). It is never destroyed: its idle workers end with the process
// instead of being woken up to be joined.
WorkerPool& pool();

// Replaces the process's pool by one of threads_for(requested) workers.
// REQUIRES: no job is running on the pool.
void set_threads(std::uint64_t requested);

}  // namespace core
