#include "index/default_dir.h"

#include "core/file.h"
#include "git/git.h"

namespace idx {

std::string default_dir(const std::string& root) { return default_dir_for(root, git::probe_cached(root)); }

std::string default_dir_for(const std::string& root, const std::optional<git::GitInfo>& info) {
  if (!info) return core::join_path(core::join_path(root, ".velmora"), "search-index");
  std::string base = core::join_path(core::join_path(info->git_dir, "velgrep"), info->head);
  std::string_view rest;
  if (core::strip_path_prefix(root, info->toplevel, &rest) && !rest.empty()) {
    return core::join_path(core::join_path(base, "roots"), rest);
  }
  return base;
}

}  // namespace idx
