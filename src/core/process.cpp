#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/platform.h"

extern char** environ;

namespace core {

namespace {

// A pipe whose ends a child started by another thread must never inherit
// (it would hold the pipe open, and its reader would wait for that child
// too). Linux creates both ends close-on-exec at once; elsewhere the flag
// comes a moment later, and every spawn of this process waits for that
// moment to pass: the caller holds spawn_lock() from the pipe to the spawn.
// Other descriptors are opened with O_CLOEXEC.
constexpr bool kAtomicCloexec =
#if defined(VELGREP_LINUX)
    true;
#else
    false;
#endif

std::mutex& spawn_lock() {
  static std::mutex m;
  return m;
}

int cloexec_pipe(int fds[2]) {
#if defined(VELGREP_LINUX)
  return ::pipe2(fds, O_CLOEXEC);
#else
  if (::pipe(fds) != 0) return -1;
  if (::fcntl(fds[0], F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(fds[1], F_SETFD, FD_CLOEXEC) != 0) {
    const int e = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    errno = e;
    return -1;
  }
  return 0;
#endif
}

bool executable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = EACCES;
    return false;
  }
  return ::access(path.c_str(), X_OK) == 0;
}

// The program posix_spawnp would run. A spawn may report a program that
// cannot be run as a child that exits with 127 (POSIX allows it, and
// qemu-user does it), so the search is made here: a missing program is an
// error everywhere.
Result<std::string> find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return executable(name) ? Result<std::string>(name) : fail_errno();
  const char* env = std::getenv("PATH");
  const std::string_view dirs = env ? env : "/bin:/usr/bin";
  int first_error = ENOENT;
  for (std::size_t i = 0; i <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', i), dirs.size());
    const std::string_view dir = dirs.substr(i, end - i);
    std::string candidate = dir.empty() ? name : std::string(dir) + "/" + name;
    if (executable(candidate)) return candidate;
    if (errno == EACCES) first_error = EACCES;
    i = end + 1;
  }
  return fail_errno(first_error);
}

}  // namespace

Result<Child> start_captured(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail_errno(EINVAL);
  auto program = find_program(argv[0]);
  if (!program) return fail(std::move(program.error()));
  std::unique_lock<std::mutex> hold(spawn_lock(), std::defer_lock);
  if constexpr (!kAtomicCloexec) hold.lock();
  int out_pipe[2], err_pipe[2];
  if (cloexec_pipe(out_pipe) != 0) return fail_errno();
  if (cloexec_pipe(err_pipe) != 0) {
    const int e = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return fail_errno(e);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
#if defined(POSIX_SPAWN_CLOEXEC_DEFAULT)
  // Apple's systems can close everything but the child's three streams,
  // whoever opened it and how.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_CLOEXEC_DEFAULT);
#endif

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (hold.owns_lock()) hold.unlock();
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return fail_errno(rc);
  }
  return Child(pid, out_pipe[0], err_pipe[0]);
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    out_fd_ = std::exchange(other.out_fd_, -1);
    err_fd_ = std::exchange(other.err_fd_, -1);
  }
  return *this;
}

Child::~Child() { release(); }

void Child::release() {
  if (out_fd_ >= 0) ::close(std::exchange(out_fd_, -1));
  if (err_fd_ >= 0) ::close(std::exchange(err_fd_, -1));
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
}

Result<ProcessOutput> Child::wait() {
  if (pid_ <= 0) return fail_errno(ECHILD);
  ProcessOutput result;
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (auto& p : fds) {
      if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(p.fd, buf, sizeof buf);
      if (n > 0) {
        (p.fd == out_fd_ ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(p.fd);
        p.fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
  out_fd_ = err_fd_ = -1;
  int status = 0;
  const pid_t pid = std::exchange(pid_, -1);
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail_errno();
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

Result<ProcessOutput> run_captured(const std::vector<std::string>& argv) {
  auto child = start_captured(argv);
  if (!child) return fail(std::move(child.error()));
  return child->wait();
}

}  // namespace core
