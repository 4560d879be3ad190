// Where a workspace's index lives when no directory is given: inside the git
// directory, one directory per HEAD commit, or .velmora/search-index in a
// workspace outside git.
#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "git/git.h"

namespace idx {

// The same rule for a given probe answer.
std::string default_dir_for(const std::string& root, const std::optional<git::GitInfo>& info);

// For canonical `root`: git_dir/velgrep/HEAD, plus /roots/REST when `root`
// is the work tree's subdirectory REST; root/.velmora/search-index when the
// git probe yields nothing. Never fails, creates nothing.
std::string default_dir(const std::string& root);

// Fails ("{dir} is not a directory") when `dir` names something that
// exists and is not a directory, or lies below such a thing; a missing
// directory is fine (the writer creates it). Callers check a directory given
// on the command line before doing any work.
core::Status check_index_dir(const std::string& dir);

// Before an index is written into `dir`: when `dir` is the workspace-local
// default (root/.velmora/search-index) and root/.velmora does not exist
// yet, creates it holding a .gitignore of "*", so that git never lists it.
// Errors carry "creating {}" or "writing {}".
core::Status prepare_local_dir(const std::string& root, const std::string& dir);

}  // namespace idx
