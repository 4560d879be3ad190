// Precedence, as ripgrep applies it to one entry: the kinds of ignore file
// rank .rgignore (custom names) > .ignore > .gitignore > info/exclude > the
// global excludes file, whatever the depth of the file. Within a kind the
// nearest file with a matching line decides (going up from the entry's
// directory), and within a file the last matching line. .gitignore and
// info/exclude count only inside a repository and only up to its root (the
// nearest directory with a marker); the global file only inside one.
#include "walk/rules.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file.h"
#include "git/git_dir.h"

namespace walk {
namespace {

bool exists_at(int dirfd, const std::string& path) {
  struct stat st;
  return ::fstatat(dirfd >= 0 ? dirfd : AT_FDCWD, path.c_str(), &st, 0) == 0;
}

// The git directory whose info/exclude applies to directory `abs`: .git
// itself, or for a linked work tree the common directory. As in ripgrep, a
// `.git` file whose git directory names no common directory (a submodule's)
// contributes no info/exclude.
std::optional<std::string> exclude_git_dir(const std::string& abs) {
  auto dirs = git::resolve_git_dirs(abs);
  if (!dirs) return std::nullopt;
  if (!dirs->linked) return std::move(dirs->git_dir);
  return std::move(dirs->common_dir);
}

}  // namespace

IgnoreRules IgnoreRules::open(const WalkConfig& config, const std::string& root, std::vector<core::Error>* errors) {
  IgnoreRules r;
  r.config_ = config;
  if (config.git_global) {
    if (auto path = global_excludes_path(root)) {
      struct stat st;
      if (::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        r.global_ = Gitignore::load(-1, *path, *path, errors);
      }
    }
  }
  // Directories from "/" down to the start; those above the root only when
  // the ancestors' ignore files count.
  std::string_view below;
  const bool start_below_root = core::strip_path_prefix(config.start, root, &below);
  std::vector<std::pair<std::string, std::string>> dirs;  // abs, rel
  if (config.parents) {
    std::string_view up = root;
    while (up.size() > 1 && up.back() == '/') up.remove_suffix(1);
    std::vector<std::string> above;
    while (up.size() > 1) {
      const std::size_t slash = up.rfind('/');
      if (slash == std::string_view::npos) break;
      up = up.substr(0, slash);
      above.emplace_back(up.empty() ? "/" : std::string(up));
    }
    for (auto it = above.rbegin(); it != above.rend(); ++it) {
      std::string_view rest;
      core::strip_path_prefix(root, *it, &rest);
      dirs.emplace_back(*it, std::string(rest));
    }
  }
  const std::size_t n_above = dirs.size();
  dirs.emplace_back(root, "");
  if (start_below_root && !below.empty()) {
    std::string rel;
    for (const std::string_view part : core::split_path(below)) {
      if (part.empty()) continue;
      if (!rel.empty()) rel += '/';
      rel.append(part);
      dirs.emplace_back(core::join_path(root, rel), rel);
    }
  }
  const IgnoreDir* parent = nullptr;
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    const bool ancestor = i < n_above;
    // Only the start's ancestors are read when they do not count.
    if (!config.parents && i + 1 < dirs.size()) continue;
    IgnoreDir empty_parent;
    auto d = r.enter(parent ? *parent : empty_parent, dirs[i].first, dirs[i].second, -1, nullptr, errors);
    d->parent = parent;
    d->above_root = ancestor;
    d->any_git = d->has_git || (parent && parent->any_git);
    r.chain_.push_back(std::move(d));
    parent = r.chain_.back().get();
  }
  return r;
}

std::unique_ptr<IgnoreDir> IgnoreRules::enter(const IgnoreDir& parent, const std::string& abs, std::string rel,
                                              int dirfd, const Lookup* lookup,
                                              std::vector<core::Error>* errors) const {
  auto d = std::make_unique<IgnoreDir>();
  d->parent = &parent;
  d->rel = std::move(rel);
  const auto& c = config_;
  // Names are resolved against the descriptor when there is one.
  auto path_of = [&](const std::string& name) { return dirfd >= 0 ? name : core::join_path(abs, name); };
  auto present = [&](const std::string& name) -> bool {
    if (!lookup) return exists_at(dirfd, path_of(name));
    auto type = (*lookup)(name);
    if (!type) return false;
    // A marker that is a link counts only when its target exists.
    if (*type == DT_LNK || *type == DT_UNKNOWN) return exists_at(dirfd, path_of(name));
    return true;
  };
  auto load = [&](const std::string& name) -> Gitignore {
    if (lookup && !(*lookup)(name)) return {};
    return Gitignore::load(dirfd, path_of(name), core::join_path(abs, name), errors);
  };
  if (c.git_ignore || c.git_exclude || c.git_global) {
    for (const auto& m : c.repo_markers) {
      if (present(m)) {
        d->has_git = true;
        break;
      }
    }
  }
  d->any_git = d->has_git || parent.any_git;
  for (const auto& name : c.custom_ignore_names) {
    // Several custom names share one rank; a later name's lines come later.
    Gitignore g = load(name);
    if (!g.empty()) d->custom = std::move(g);
  }
  if (c.dot_ignore) d->dot_ignore = load(".ignore");
  // .gitignore counts only inside a repository, and then only for entries
  // of this directory or below, which are inside it too.
  if (c.git_ignore && d->any_git) d->git_ignore = load(".gitignore");
  if (c.git_exclude && d->has_git) {
    if (auto git_dir = exclude_git_dir(abs)) {
      const std::string path = core::join_path(*git_dir, "info/exclude");
      d->git_exclude = Gitignore::load(-1, path, path, errors);
    }
  }
  return d;
}

Verdict IgnoreRules::judge(const IgnoreDir& dir, std::string_view rel, bool is_dir) const {
  Verdict custom = Verdict::None, ignore = Verdict::None, git = Verdict::None, exclude = Verdict::None;
  const bool any_git = dir.any_git;
  bool saw_git = false;
  thread_local std::string joined;
  for (const IgnoreDir* d = &dir; d; d = d->parent) {
    const bool want_git = any_git && !saw_git;
    const bool consult = (custom == Verdict::None && !d->custom.empty()) ||
                         (ignore == Verdict::None && !d->dot_ignore.empty()) ||
                         (want_git && git == Verdict::None && !d->git_ignore.empty()) ||
                         (want_git && exclude == Verdict::None && !d->git_exclude.empty());
    if (consult) {
      std::string_view path;
      if (d->above_root) {
        joined = d->rel.empty() ? std::string(rel) : d->rel + "/" + std::string(rel);
        path = joined;
      } else {
        path = d->rel.empty() ? rel : rel.substr(d->rel.size() + 1);
      }
      if (custom == Verdict::None) custom = d->custom.matched(path, is_dir);
      if (custom != Verdict::None) return custom;
      if (ignore == Verdict::None) ignore = d->dot_ignore.matched(path, is_dir);
      if (want_git && git == Verdict::None) git = d->git_ignore.matched(path, is_dir);
      if (want_git && exclude == Verdict::None) exclude = d->git_exclude.matched(path, is_dir);
    }
    saw_git = saw_git || d->has_git;
  }
  if (ignore != Verdict::None) return ignore;
  if (git != Verdict::None) return git;
  if (exclude != Verdict::None) return exclude;
  if (any_git) return global_.matched(rel, is_dir);
  return Verdict::None;
}

}  // namespace walk
