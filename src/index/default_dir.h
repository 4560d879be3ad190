// Where a workspace's index lives when no directory is given: inside the git
// directory, one directory per HEAD commit, or .velmora/search-index in a
// workspace outside git.
#pragma once

#include <optional>
#include <string>

#include "git/git.h"

namespace idx {

// The same rule for a given probe answer.
std::string default_dir_for(const std::string& root, const std::optional<git::GitInfo>& info);

// For canonical `root`: git_dir/velgrep/HEAD, plus /roots/REST when `root`
// is the work tree's subdirectory REST; root/.velmora/search-index when the
// git probe yields nothing. Never fails, creates nothing.
std::string default_dir(const std::string& root);

}  // namespace idx
