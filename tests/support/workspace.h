// Test support: small workspaces on disk, optionally git repositories.
#pragma once

#include <map>
#include <string>

#include "support/process.h"

namespace testsupport {

// Writes every rel -> content pair below `root`.
void write_tree(const std::string& root, const std::map<std::string, std::string>& files);

// Makes `root` a git repository and commits everything in it; returns HEAD.
// Uses a fixed identity and ignores the user's configuration.
std::string git_commit_all(const std::string& root, const std::string& message = "commit");

// Environment for child processes that must not see the user's git
// configuration or global excludes file.
RunOptions isolated_env(const std::string& home);

}  // namespace testsupport
