// Test support: small workspaces on disk, optionally git repositories.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/process.h"

namespace testsupport {

// Writes every rel -> content pair below `root`.
void write_tree(const std::string& root, const std::map<std::string, std::string>& files);

// Makes `root` a git repository and commits everything in it; returns HEAD.
// Uses a fixed identity and ignores the user's configuration.
std::string git_commit_all(const std::string& root, const std::string& message = "commit");

// The names in `dir`, sorted.
std::vector<std::string> names_in(const std::string& dir);

// The three files of a saved index, as names_in lists them.
inline const std::vector<std::string> kIndexFileNames = {"index.bin", "metadata.json", "postings.bin"};

// What ripgrep prints for `pattern` searched in `root` with the search's
// usual settings (hidden files, line numbers, sorted by path), paths
// relative to `root` as velgrep prints them.
std::string rg_lines(const std::string& root, const std::string& pattern, const RunOptions& opts);

// Runs `body` in a forked child that has its own mount namespace with a
// tmpfs of `size` (mount's "size=" option) mounted on `dir`, so nothing stays
// mounted whatever happens; returns the child's exit status, or kNoTmpfs
// when such a mount cannot be made here.
inline constexpr int kNoTmpfs = 77;
int in_private_tmpfs(const std::string& dir, const std::string& size, const std::function<int()>& body);

// Environment for child processes that must not see the user's git
// configuration or global excludes file.
RunOptions isolated_env(const std::string& home);

}  // namespace testsupport
