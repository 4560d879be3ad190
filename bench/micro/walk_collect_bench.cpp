// The workspace walk on a real tree. The tree is given by VELGREP_WALK_ROOT
// (default: the Linux corpus of bench/prepare-corpora). With --list ROOT
// [THREADS] the program instead prints collect_sources(ROOT, ROOT) one `rel`
// a line and exits, its worker pool sized as `-j THREADS` would size it
// (default 1): bench/walk-vs-rg times that against ripgrep and compares the
// lists.
// With --floor LIST (absolute paths, one a line) it does only the per-file
// work of content screening (open, fstat, one 8 KiB read, close) for each
// path: the part of the walk's cost that no walker can avoid.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/file.h"
#include "core/pool.h"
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
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--list") == 0) {
    core::set_threads(argc == 4 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 1);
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
  if (argc == 3 && std::strcmp(argv[1], "--floor") == 0) {
    auto list = core::read_file(argv[2]);
    if (!list) return 2;
    std::size_t binary = 0, from = 0;
    char buf[8192];
    std::string path;
    while (from < list->size()) {
      const std::size_t nl = list->find('\n', from);
      path.assign(*list, from, nl - from);
      from = nl == std::string::npos ? list->size() : nl + 1;
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat st;
      ::fstat(fd, &st);
      const ssize_t n = ::read(fd, buf, sizeof buf);
      binary += n > 0 && std::memchr(buf, 0, static_cast<std::size_t>(n)) != nullptr;
      ::close(fd);
    }
    std::printf("%zu\n", binary);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
