/*
 * Finds a work tree's git directories from file system lookups and small pointer files alone. The
 * git directory is settled first, because `commondir` is looked up inside it, and each path read
 * from a pointer file must lead to an existing directory.
 */
#include "git/git_dir.h"

#include <sys/stat.h>

#include <string_view>

#include "core/file.h"

namespace git {
namespace {

// `path` taken relative to `base` unless absolute, as a canonical directory.
std::optional<std::string> directory_at(const std::string& base, std::string_view path) {
  // front() below needs at least one byte, so an empty pointer line names nothing.
  if (path.empty()) return std::nullopt;
  auto real = core::canonicalize(path.front() == '/' ? std::string(path) : core::join_path(base, path));
  struct stat st;
  if (!real || ::stat(real->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return std::move(*real);
}

}  // namespace

std::optional<std::string> first_line(const std::string& path) {
  constexpr std::size_t kMaxSize = 4096;
  auto text = core::read_file(path);
  if (!text || text->size() > kMaxSize) return std::nullopt;
  std::string_view line = *text;
  // Without a newline the whole text is the line; an empty file gives an empty string, not
  // nothing.
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

std::optional<GitDirs> resolve_git_dirs(const std::string& dir) {
  const std::string dot_git = core::join_path(dir, ".git");
  struct stat st;
  if (::stat(dot_git.c_str(), &st) != 0) return std::nullopt;
  GitDirs dirs;
  if (S_ISDIR(st.st_mode)) {
    auto real = core::canonicalize(dot_git);
    if (!real) return std::nullopt;
    dirs.git_dir = std::move(*real);
  } else if (S_ISREG(st.st_mode)) {
    constexpr std::string_view kGitdir = "gitdir: ";
    auto line = first_line(dot_git);
    if (!line || !line->starts_with(kGitdir)) return std::nullopt;
    auto named = directory_at(dir, std::string_view(*line).substr(kGitdir.size()));
    if (!named) return std::nullopt;
    dirs.git_dir = std::move(*named);
    dirs.linked = true;
  } else {
    return std::nullopt;
  }
  const std::string commondir = core::join_path(dirs.git_dir, "commondir");
  // Absence is normal, but a `commondir` that exists and cannot be resolved fails the whole call,
  // so common() never falls back to the git dir by mistake.
  if (::stat(commondir.c_str(), &st) == 0) {
    auto line = first_line(commondir);
    if (!line) return std::nullopt;
    // From /r/.git/worktrees/w, the line "../.." gives /r/.git.
    auto named = directory_at(dirs.git_dir, *line);
    if (!named) return std::nullopt;
    dirs.common_dir = std::move(*named);
  }
  return dirs;
}

}  // namespace git
