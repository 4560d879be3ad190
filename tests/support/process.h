// Test support: running the real binary (or any program) with captured
// output, and temporary workspaces.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
  int status = -1;     // exit status, or -1 when killed by a signal
  int signal = 0;      // the signal that ended it, if any
  std::string out;     // standard output
  std::string err;     // standard error
};

struct RunOptions {
  std::string stdin_data;
  std::optional<std::string> cwd;
  // Extra or replaced environment variables; a value of nullopt removes one.
  std::map<std::string, std::optional<std::string>> env;
};

// Runs `argv[0]` (looked up on PATH when it has no "/") with the arguments.
ProcessResult run_process(const std::vector<std::string>& argv, const RunOptions& opts = {});

// The command that starts the velgrep binary under test: the binary, after
// the emulator that runs it in a cross build.
std::vector<std::string> velgrep_command();

// Runs the velgrep binary under test with the given arguments.
ProcessResult run_velgrep(const std::vector<std::string>& args, const RunOptions& opts = {});

// Runs a shell command line (sh -c) and returns its result.
ProcessResult run_shell(const std::string& command, const RunOptions& opts = {});

// A fresh directory under $TMPDIR, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() joined with a relative path.
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Writes `content` to `path`, creating parent directories.
void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);

}  // namespace testsupport
