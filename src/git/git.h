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

// What the probe will most likely answer for a `root` that holds its own
// `.git` (a directory, or in a linked work tree a file naming one), read
// from HEAD and the branch's loose or packed ref without starting git:
// nothing for anything less plain (a subdirectory of the work tree, a ref
// outside refs/heads). Only a hint, for work worth starting before the
// probe answers; never an answer.
std::optional<GitInfo> peek(const std::string& root);

// Starts the probe of `root` without waiting for it, so that the caller's own
// work runs while git does; the next probe_cached(root) collects the answer.
// Does nothing when that root was already probed or started.
void start_probe(const std::string& root);

}  // namespace git
