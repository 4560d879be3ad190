// Running a child program to completion with standard input empty and both
// output streams captured (git for the probe, rg for the benchmark).
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace core {

struct ProcessOutput {
  int status = -1;  // exit status, or -1 when a signal ended the child
  std::string out;
  std::string err;
};

// Starts argv[0] (looked up on PATH when it has no "/"); errors only when it
// cannot be started at all. Standard input is /dev/null; both output pipes
// are drained together so a chatty child cannot block.
Result<ProcessOutput> run_captured(const std::vector<std::string>& argv);

}  // namespace core
