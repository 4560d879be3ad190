// The ignore rules in force in one directory of a walk: that directory's
// ignore files and those of every directory above it, combined with
// ripgrep's precedence. Shared by the walk and by the ignored-path check so
// that both judge a path the same way.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "walk/gitignore.h"
#include "walk/walk.h"

namespace walk {

struct IgnoreDir {
  const IgnoreDir* parent = nullptr;
  // For a directory at or below the workspace root, its root-relative path
  // ("" for the root); for an ancestor of the root, the root's path relative
  // to it. Each directory's rules see paths relative to that directory.
  std::string rel;
  bool above_root = false;
  bool has_git = false;  // holds a repository marker
  bool any_git = false;  // it or a directory above it holds one
  Gitignore custom, dot_ignore, git_ignore, git_exclude;
};

class IgnoreRules {
 public:
  // What a directory listing says about one name: its d_type, or nothing
  // when the name is absent.
  using Lookup = std::function<std::optional<unsigned char>(std::string_view)>;

  // The rules for a walk of `config.start` (at or below `root`): the global
  // excludes file, `root`'s ancestors when `config.parents`, and every
  // directory from `root` down to the start. Problems are appended to
  // `errors`; the rules concerned are left out.
  static IgnoreRules open(const WalkConfig& config, const std::string& root, std::vector<core::Error>* errors);

  // The directory the walk starts at.
  const IgnoreDir& start() const { return *chain_.back(); }

  // The rules of directory `abs`, child of `parent`, with root-relative path
  // `rel`. `dirfd` (or -1) is an open descriptor of it and `lookup` (or
  // null) its listing; without them names are looked up by path.
  std::unique_ptr<IgnoreDir> enter(const IgnoreDir& parent, const std::string& abs, std::string rel, int dirfd,
                                   const Lookup* lookup, std::vector<core::Error>* errors) const;

  // Whether the rules in force in `dir` exclude or re-include the entry with
  // root-relative path `rel` that lies directly in it.
  Verdict judge(const IgnoreDir& dir, std::string_view rel, bool is_dir) const;

 private:
  WalkConfig config_;
  Gitignore global_;
  std::vector<std::unique_ptr<IgnoreDir>> chain_;  // "/" ... root ... start
};

}  // namespace walk
