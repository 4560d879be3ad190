// Running a child program with standard input empty and both output streams
// captured (git for the probe, rg for the benchmark): either to completion at
// once, or started now and collected later so that the caller's own work
// overlaps the child's.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/error.h"

namespace core {

struct ProcessOutput {
  int status = -1;  // exit status, or -1 when a signal ended the child
  std::string out;
  std::string err;
};

// A started child whose output is still to be collected. Its output pipes
// hold what it writes until wait() drains them; a child that writes more
// than a pipe holds simply waits for the collector. Destroying a child that
// was never waited for closes the pipes and reaps it.
class Child {
 public:
  Child(pid_t pid, int out_fd, int err_fd) : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  ~Child();

  // Drains both output pipes together (so a chatty child cannot block) and
  // reaps the child. Only the first call collects; later ones fail.
  Result<ProcessOutput> wait();

 private:
  void release();  // closes the pipes and reaps the child, if any

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
};

// Starts argv[0] (looked up on PATH when it has no "/"); errors only when it
// cannot be started at all (no such program, not executable). Standard
// input is /dev/null.
Result<Child> start_captured(const std::vector<std::string>& argv);

// start_captured, then wait.
Result<ProcessOutput> run_captured(const std::vector<std::string>& argv);

}  // namespace core
