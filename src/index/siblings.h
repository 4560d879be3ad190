// The index directories of the same workspace at other commits: the one a
// new index is derived from, and the old ones that are pruned so that the
// default location does not grow with every commit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "git/git.h"
#include "index/search_index.h"

namespace idx {

// Where the siblings of an index directory are: `parent`/NAME/`suffix` for
// every directory NAME in `parent`.
struct Siblings {
  std::string parent;
  std::string suffix;     // empty, or "roots/REST" for a subdirectory root
  bool prunable = false;  // the default location inside a git directory
};

// For the default location git_dir/velgrep/HEAD (plus /roots/REST): the
// directories of the same root at other revisions, prunable. For any other
// directory (given on the command line, or a workspace outside git): the
// directories beside it, never pruned.
Siblings siblings_of(const std::string& dir, const std::string& root, const std::optional<git::GitInfo>& info,
                     Placement placement);

// An index to derive from, and when it was written (ms since the epoch).
struct DeriveSource {
  SearchIndex index;
  std::int64_t written_ms;
};

// The most recently written sibling (`dir` itself included) that holds an
// intact index of `root` written by this user, and is not being written.
std::optional<DeriveSource> derive_source(const Siblings& siblings, const std::string& root);

// Removes the sibling directories beyond the `keep` most recently written
// ones (`current`, just written, counts as one and always stays): each only
// while holding its write lock, skipping one whose lock is held, and only
// when it holds nothing but a writer's files. Failures are ignored: pruning
// is housekeeping.
void prune_siblings(const Siblings& siblings, const std::string& current, std::size_t keep);

}  // namespace idx
