/*
 * Picks a workspace's index directory by joining paths, and guards the directory before use. The
 * location depends only on the root and the git probe's answer, while the other two functions
 * consult the file system.
 */
#include "index/default_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/file.h"
#include "git/git.h"

namespace idx {

namespace {
constexpr const char* kLocalParent = ".velmora";
constexpr const char* kLocalDir = "search-index";
}  // namespace

std::string default_dir(const std::string& root) { return default_dir_for(root, git::probe_cached(root)); }

std::string default_dir_for(const std::string& root, const std::optional<git::GitInfo>& info) {
  if (!info) return core::join_path(core::join_path(root, kLocalParent), kLocalDir);
  std::string base = core::join_path(core::join_path(info->git_dir, "velgrep"), info->head);
  std::string_view rest;
  // With toplevel /w, root /w/app leaves "app" and yields base/roots/app; root /w leaves nothing
  // and uses base itself.
  if (core::strip_path_prefix(root, info->toplevel, &rest) && !rest.empty()) {
    return core::join_path(core::join_path(base, "roots"), rest);
  }
  return base;
}

}  // namespace idx

namespace idx {

core::Status check_index_dir(const std::string& dir) {
  struct stat st;
  // When stat fails, only ENOTDIR counts, meaning a parent component is a file. Other errors, such
  // as ENOENT, pass.
  if (::stat(dir.c_str(), &st) == 0 ? !S_ISDIR(st.st_mode) : errno == ENOTDIR) {
    return core::fail("{} is not a directory", core::display_path(dir));
  }
  return {};
}

core::Status prepare_local_dir(const std::string& root, const std::string& dir) {
  const std::string parent = core::join_path(root, kLocalParent);
  if (!core::same_path_components(dir, core::join_path(parent, kLocalDir))) return {};
  // mkdir doubles as the existence test, so only the call that created the parent goes on to write
  // .gitignore.
  if (::mkdir(parent.c_str(), 0777) != 0) {
    if (errno == EEXIST) return {};  // not ours to change
    return core::fail(core::Error::from_errno(errno).context(fmt::format("creating {}", core::display_path(parent))));
  }
  const std::string ignore = core::join_path(parent, ".gitignore");
  const int fd = ::open(ignore.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  core::Status st = fd < 0 ? core::Status(core::fail_errno()) : core::write_all(fd, "*\n");
  // Closing can report a delayed write error; an earlier error is kept over it.
  if (fd >= 0 && ::close(fd) != 0 && st) st = core::fail_errno();
  if (!st) return core::fail(std::move(st.error()).context(fmt::format("writing {}", core::display_path(ignore))));
  return {};
}

}  // namespace idx
