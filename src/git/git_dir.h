// Where the repository files of a work tree live, read from its `.git` as
// git itself does, without starting git. Shared by the probe's hint and by
// the walk (which reads info/exclude there).
#pragma once

#include <optional>
#include <string>

namespace git {

struct GitDirs {
  // `.git` itself, or in a linked work tree (or a submodule) the directory
  // its `.git` file names ("gitdir: PATH", relative to the work tree);
  // canonical.
  std::string git_dir;
  // Whether `.git` is such a file.
  bool linked = false;
  // The directory that git dir's `commondir` file names (relative to the git
  // dir), canonical; nothing without that file. Branches and info/exclude
  // live there.
  std::optional<std::string> common_dir;

  // Where shared files live: the common directory, or the git dir itself.
  const std::string& common() const { return common_dir ? *common_dir : git_dir; }
};

// The first line of one of git's small pointer files (HEAD, a loose ref,
// `.git`, commondir), without its line ending; nothing when it cannot be read
// or is too large to be one.
std::optional<std::string> first_line(const std::string& path);

// The git directories of the work tree at directory `dir`, or nothing when it
// holds no `.git`, its `.git` file does not name an existing directory, or
// its `commondir` names none.
std::optional<GitDirs> resolve_git_dirs(const std::string& dir);

}  // namespace git
