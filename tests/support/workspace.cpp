#include "support/workspace.h"

#include <stdexcept>

#include <fmt/format.h>

namespace testsupport {

void write_tree(const std::string& root, const std::map<std::string, std::string>& files) {
  for (const auto& [rel, content] : files) write_file(root + "/" + rel, content);
}

std::string git_commit_all(const std::string& root, const std::string& message) {
  const auto r = run_shell(fmt::format(
      "cd '{}' && (test -e .git || git init -q) && git add -A && "
      "git -c user.name=t -c user.email=t@t -c commit.gpgsign=false commit -q --allow-empty -m '{}' && "
      "git rev-parse HEAD",
      root, message));
  if (r.status != 0) throw std::runtime_error("git commit failed: " + r.err);
  return r.out.substr(0, r.out.find('\n'));
}

RunOptions isolated_env(const std::string& home) {
  RunOptions o;
  o.env = {{"HOME", home}, {"XDG_CONFIG_HOME", std::nullopt}, {"GIT_CONFIG_NOSYSTEM", std::string(1, '1')}};
  return o;
}

}  // namespace testsupport
