// Which files of a workspace are searchable: the walk under ripgrep's ignore
// rules (hidden files included) and the built-in exclusion globs, minus empty
// and binary files.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/error.h"
#include "walk/glob.h"

namespace walk {

// The built-in exclusion globs, in list order (the benchmark hands them to
// ripgrep in this order; for matching the set is a plain union). Matched
// against the whole `rel` with `*` crossing "/".
inline constexpr std::size_t kExclusionGlobCount = 141;
extern const std::array<std::string_view, kExclusionGlobCount> kExclusionGlobs;

// The exclusion globs compiled into one set. Errors carry "invalid ignore
// glob {}" or "building ignore globset".
core::Result<GlobSet> extra_ignore_set();

// What a walk honours. A default-constructed configuration reads no ignore
// file and skips hidden names; `configure_walk` turns on the workspace rules.
// Symbolic links are never followed and never files.
struct WalkConfig {
  std::string start;                // the directory the walk starts at
  bool hidden = false;              // walk names beginning with "."
  bool git_ignore = false;          // .gitignore, inside a repository
  bool dot_ignore = false;          // .ignore
  std::vector<std::string> custom_ignore_names;  // like .ignore, ranked above it
  bool git_exclude = false;         // the repository's info/exclude
  bool git_global = false;          // the user's global excludes file
  bool parents = false;             // ignore files of the start's ancestors
  // Entries that mark a repository root for git_ignore/git_exclude/git_global.
  std::vector<std::string> repo_markers;
};

// `config` with the workspace rules applied: hidden entries walked;
// .gitignore, info/exclude and the global excludes file inside a repository
// (a directory with a ".git" or ".jj" entry, or below one); .ignore and
// .rgignore everywhere; the start's ancestors' ignore files too.
WalkConfig configure_walk(WalkConfig config);

struct SourceFile {
  std::string path;  // absolute: the walk's start joined with the names below it
  std::string rel;   // workspace-relative, "/"-separated, lossy UTF-8
  std::uint64_t mtime_ms = 0;
  std::uint64_t size = 0;  // never 0
};

// A file the caller has screened before: true when `rel` with this
// modification time and size is such a file (for example one an index
// recorded with them). Must be safe to call from several threads at once.
using Screened = std::function<bool(std::string_view rel, std::uint64_t mtime_ms, std::uint64_t size)>;

// Every searchable file below `scope` (the root itself, or the root joined
// with a workspace-relative directory), sorted by `rel` in byte order. `rel`
// is relative to `root`. Problems met while walking drop entries silently.
// A file that `screened` recognises is listed without being opened. The
// files are screened by the process's worker pool.
core::Result<std::vector<SourceFile>> collect_sources(const std::string& root, const std::string& scope,
                                                      const Screened* screened = nullptr);

// The one file root/`rel`: nothing when it is gone, not a regular file, empty
// or binary; an error "reading metadata for {}" when its state cannot be read.
// Applies neither the exclusion globs nor the ignore files.
core::Result<std::optional<SourceFile>> source_file(const std::string& root, std::string_view rel);

// The subset of `paths` (workspace-relative texts, copied exactly) that the
// ignore files or the exclusion globs exclude.
core::Result<std::unordered_set<std::string>> ignored_paths(const std::string& root,
                                                            const std::vector<std::string>& paths);

}  // namespace walk
