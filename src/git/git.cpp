#include "git/git.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string_view>
#include <vector>

#include "core/utf8.h"

extern char** environ;

namespace git {
namespace {

// Length of the Unicode White_Space code point at s[i], or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b == ' ' || (b >= '\t' && b <= '\r')) return 1;
  if (b < 0x80) return 0;
  const std::size_t n = core::utf8_sequence_length(s, i);
  if (n < 2) return 0;
  char32_t c = 0;
  if (n == 2) c = ((b & 0x1f) << 6) | (s[i + 1] & 0x3f);
  if (n == 3) c = ((b & 0x0f) << 12) | ((s[i + 1] & 0x3f) << 6) | (s[i + 2] & 0x3f);
  const bool space = c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
                     c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
  return space ? n : 0;
}

std::string_view trim_unicode(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t n = space_at(s, i);
    if (n == 0) break;
    i += n;
  }
  s.remove_prefix(i);
  // Scan forward for the last non-space code point: UTF-8 cannot be walked
  // backwards by byte reliably without revalidating.
  std::size_t end = 0;
  for (std::size_t j = 0; j < s.size();) {
    const std::size_t n = space_at(s, j);
    if (n) {
      j += n;
      continue;
    }
    const std::size_t len = std::max<std::size_t>(1, core::utf8_sequence_length(s, j));
    j += len;
    end = j;
  }
  return s.substr(0, end);
}

std::optional<GitInfo> parse_output(std::string_view out) {
  if (!core::utf8_valid(out)) return std::nullopt;
  std::vector<std::string_view> lines;
  while (!out.empty() && lines.size() < 3) {
    const std::size_t nl = out.find('\n');
    std::string_view line = out.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.remove_prefix(nl == std::string_view::npos ? out.size() : nl + 1);
    if (!line.empty()) lines.push_back(line);
  }
  if (lines.size() < 3) return std::nullopt;
  const std::string_view head = trim_unicode(lines[2]);
  if (head.size() < 7) return std::nullopt;
  return GitInfo{std::string(lines[0]), std::string(lines[1]), std::string(head)};
}

// Runs git with `args`, stdin from /dev/null, and returns its standard output
// when it exits with status 0. Standard error is read and dropped so that
// nothing git says reaches the user and a chatty git cannot block on a full
// pipe.
std::optional<std::string> run_git(const std::vector<std::string>& args) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("git"));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return std::nullopt;
  }

  std::string out;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[4096];
  while (open_fds > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (auto& p : fds) {
      if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(p.fd, buf, sizeof buf);
      if (n > 0) {
        if (p.fd == out_pipe[0]) out.append(buf, static_cast<std::size_t>(n));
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
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::optional<GitInfo> probe(const std::string& root) {
  if (!core::utf8_valid(root)) return std::nullopt;
  auto out = run_git({"-C", root, "rev-parse", "--absolute-git-dir", "--show-toplevel", "HEAD"});
  if (!out) return std::nullopt;
  return parse_output(*out);
}

const std::optional<GitInfo>& probe_cached(const std::string& root) {
  // Single-threaded process; std::map keeps references stable.
  static std::map<std::string, std::optional<GitInfo>> cache;
  auto it = cache.find(root);
  if (it == cache.end()) it = cache.emplace(root, probe(root)).first;
  return it->second;
}

}  // namespace git
