/*
 * Builds the file trees and git repositories that tests search, and computes expected results by
 * asking ripgrep itself. Commands go through the process helpers, while the tmpfs helper forks
 * directly because it runs a C++ callback in the child.
 */
#include "support/workspace.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

namespace testsupport {

void write_tree(const std::string& root, const std::map<std::string, std::string>& files) {
  for (const auto& [rel, content] : files) write_file(root + "/" + rel, content);
}

std::string git_commit_all(const std::string& root, const std::string& message) {
  // Both values sit inside single quotes in the shell line, so neither may contain one. The quiet
  // flags leave the hash from rev-parse as the output, and --allow-empty lets an unchanged tree be
  // committed.
  const auto r = run_shell(fmt::format(
      "cd '{}' && (test -e .git || git init -q) && git add -A && "
      "git -c user.name=t -c user.email=t@t -c commit.gpgsign=false commit -q --allow-empty -m '{}' && "
      "git rev-parse HEAD",
      root, message));
  if (r.status != 0) throw std::runtime_error("git commit failed: " + r.err);
  return r.out.substr(0, r.out.find('\n'));
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string rg_lines(const std::string& root, const std::string& pattern, const RunOptions& opts) {
  RunOptions in = opts;
  in.cwd = root;
  const auto rg = run_process(
      {"rg", "--no-config", "--hidden", "--no-heading", "-H", "-n", "--sort", "path", "-e", pattern, "."}, in);
  std::string out;
  for (std::size_t s = 0; s < rg.out.size();) {
    const auto e = rg.out.find('\n', s);
    // For "./a:1:x" and its newline, s=0 and e=7, so six characters from index 2 are kept, newline
    // included.
    out += rg.out.substr(s + 2, e + 1 - s - 2);  // drop "./"
    s = e + 1;
  }
  return out;
}

int in_private_tmpfs(const std::string& dir, const std::string& size, const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    // Mount propagation is made private before mounting; otherwise the tmpfs could spread to the
    // parent's namespace.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
      ::_exit(kNoTmpfs);
    }
    ::_exit(body());
  }
  int st = 0;
  // A child killed by a signal gives -1. An exit status keeps only eight bits, so a body returning
  // 256 reads as 0, and one returning 77 looks like kNoTmpfs.
  if (::waitpid(child, &st, 0) != child || !WIFEXITED(st)) return -1;
  return WEXITSTATUS(st);
}

RunOptions isolated_env(const std::string& home) {
  RunOptions o;
  o.env = {{"HOME", home}, {"XDG_CONFIG_HOME", std::nullopt}, {"GIT_CONFIG_NOSYSTEM", std::string(1, '1')}};
  return o;
}

}  // namespace testsupport
