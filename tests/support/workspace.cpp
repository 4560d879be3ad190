#include "support/workspace.h"

#include <stdexcept>

namespace testsupport {

void write_tree(const std::string& root, const std::map<std::string, std::string>& files) {
  for (const auto& [rel, content] : files) write_file(root + "/" + rel, content);
}

std::string git_commit_all(const std::string& root, const std::string& message) {
  const std::string q = "'" + root + "'";
  const auto r = run_shell("cd " + q + " && (test -e .git || git init -q) && git add -A && "
                           "git -c user.name=t -c user.email=t@t -c commit.gpgsign=false commit -q --allow-empty -m '" +
                           message + "' && git rev-parse HEAD");
  if (r.status != 0) throw std::runtime_error("git commit failed: " + r.err);
  return r.out.substr(0, r.out.find('\n'));
}

RunOptions isolated_env(const std::string& home) {
  RunOptions o;
  o.env["HOME"] = home;
  o.env["XDG_CONFIG_HOME"] = std::nullopt;
  o.env["GIT_CONFIG_NOSYSTEM"] = "1";
  return o;
}

}  // namespace testsupport
