/*
 * Starts child programs with piped standard streams and gathers their output and how they ended,
 * and gives tests scratch directories and whole-file input and output. The velgrep and shell
 * runners only assemble an argument list; both end in run_process, which builds the environment,
 * spawns, feeds input while draining output, and then reaps the child. Failures before the child
 * runs throw, while the child's own failure is reported in the result.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace testsupport {

namespace {

// The inherited environment goes into the map first and the options overwrite it, so each name
// appears once in the result. A nullopt value replaces the inherited one and is then left out,
// which is how a variable gets removed.
std::vector<std::string> build_env(const RunOptions& opts) {
  std::map<std::string, std::optional<std::string>> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    const auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : opts.env) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) {
    if (v) out.push_back(k + "=" + *v);
  }
  return out;
}

}  // namespace

// Blocks until the child's output pipes close and it has been reaped. argv must hold at least the
// program name, since its first entry is what gets spawned.
ProcessResult run_process(const std::vector<std::string>& argv, const RunOptions& opts) {
  int in[2], out[2], err[2];
  // Some tests start children from two threads: no spawn may come between
  // another's pipe and its close-on-exec flag.
  static std::mutex spawning;
  std::unique_lock<std::mutex> hold(spawning);
  for (int* fds : {in, out, err}) {
    if (pipe(fds) || fcntl(fds[0], F_SETFD, FD_CLOEXEC) || fcntl(fds[1], F_SETFD, FD_CLOEXEC)) {
      throw std::runtime_error("pipe failed");
    }
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // dup2 leaves close-on-exec off on descriptors 0, 1 and 2, so they survive into the program
  // while the original pipe ends close at exec.
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  if (opts.cwd) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd->c_str());

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env = build_env(opts);
  std::vector<char*> envp;
  // These pointers borrow from the strings in env, which must stay unchanged until the spawn
  // returns.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  hold.unlock();
  // The parent must drop its copies of the child's ends: while it held a write end of an output
  // pipe, read would never report end of file and the loop below would not finish.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
  }

  ProcessResult r;
  std::size_t written = 0;
  int in_fd = in[1];
  // With no input, closing at once lets a child that reads standard input see end of file instead
  // of waiting.
  if (opts.stdin_data.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    // A blocking write of a large input could stall while the child itself waits for its full
    // output pipe to be drained, leaving both stuck.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  bool out_open = true, err_open = true;
  char buf[65536];
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out[0], POLLIN, 0};
    if (err_open) fds[n++] = {err[0], POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      // Any event counts, not just POLLIN: a hang-up also has to reach read, whose 0 marks the
      // stream closed.
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        const ssize_t w = write(in_fd, opts.stdin_data.data() + written, opts.stdin_data.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // A real write error gives up on the remaining input by counting it as written, so the
        // next test closes the pipe.
        if (w < 0 && errno != EAGAIN && errno != EINTR) written = opts.stdin_data.size();
        if (written == opts.stdin_data.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      const ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (fds[i].fd == out[0] ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        if (fds[i].fd == out[0]) out_open = false;
        else err_open = false;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out[0]);
  close(err[0]);
  int status = 0;
  // Reaping comes after the pipes are drained, so a child blocked on output can finish first. A
  // signal that interrupts the wait just repeats it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    r.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
  }
  return r;
}

std::vector<std::string> velgrep_command() {
  std::vector<std::string> argv;
  // Words separated by spaces.
  const std::string_view launcher = VELGREP_LAUNCHER;
  // Repeated spaces yield no empty words: for "a  b", i=0 gives "a", i=2 finds a space at once and
  // is skipped, and i=3 gives "b" because min turns npos into the size, 4.
  for (std::size_t i = 0; i < launcher.size();) {
    const std::size_t end = std::min(launcher.find(' ', i), launcher.size());
    if (end > i) argv.emplace_back(launcher.substr(i, end - i));
    i = end + 1;
  }
  argv.push_back(VELGREP_BIN);
  return argv;
}

ProcessResult run_velgrep(const std::vector<std::string>& args, const RunOptions& opts) {
  std::vector<std::string> argv = velgrep_command();
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, opts);
}

ProcessResult run_shell(const std::string& command, const RunOptions& opts) {
  return run_process({"/bin/sh", "-c", command}, opts);
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp overwrites the X characters in place, so the template
  // must be a writable string.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/velgrep-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  // Canonical, so tests can compare with paths the program canonicalises.
  path_ = std::filesystem::canonical(tmpl).string();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore permissions tests may have removed, so cleanup can proceed.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Permissions are added before the increment that descends into the directory. Symlinks are
    // excluded because is_directory follows them, and the change would land on a target outside
    // the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty string, not an exception.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace testsupport
