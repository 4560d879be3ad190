// The git probe: where the repository's git directory and work-tree top level
// are, and which commit HEAD names. The only place that starts `git`.
#pragma once

#include <optional>
#include <string>

namespace git {

struct GitInfo {
  std::string git_dir;   // absolute, as git printed it
  std::string toplevel;  // absolute, as git printed it
  std::string head;      // full commit id, at least 7 bytes
};

// Runs `git -C ROOT rev-parse --absolute-git-dir --show-toplevel HEAD` once.
// Any failure yields nothing. `root` is already canonical.
std::optional<GitInfo> probe(const std::string& root);

// probe(), answered at most once per root within this process: the first
// answer is reused. The git probe is the most expensive fixed cost of a
// search, and within one short-lived run its answer cannot usefully change.
const std::optional<GitInfo>& probe_cached(const std::string& root);

}  // namespace git
