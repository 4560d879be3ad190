#include <csignal>
#include <string>

#include "core/file.h"
#include "main/run.h"

int main(int argc, char** argv) {
  // A closed pipe must be an ordinary write error, not a signal death.
  std::signal(SIGPIPE, SIG_IGN);
  auto result = driver::run(argc, argv);
  if (result) return *result;
  const std::string line = result.error().message() + "\n";
  (void)core::write_all(2, line);
  return 2;
}
