// Which files of a workspace are searchable: the walk under ripgrep's ignore
// rules (hidden files included) and the built-in exclusion globs, minus empty
// and binary files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/error.h"

namespace walk {

struct SourceFile {
  std::string path;  // absolute: the walk's start joined with the names below it
  std::string rel;   // workspace-relative, "/"-separated, lossy UTF-8
  std::uint64_t mtime_ms = 0;
  std::uint64_t size = 0;  // never 0
};

// Every searchable file below `scope` (the root itself, or the root joined
// with a workspace-relative directory), sorted by `rel` in byte order. `rel`
// is relative to `root`. Problems met while walking drop entries silently.
core::Result<std::vector<SourceFile>> collect_sources(const std::string& root, const std::string& scope);

// The one file root/`rel`: nothing when it is gone, not a regular file, empty
// or binary; an error "reading metadata for {}" when its state cannot be read.
// Applies neither the exclusion globs nor the ignore files.
core::Result<std::optional<SourceFile>> source_file(const std::string& root, std::string_view rel);

// The subset of `paths` (workspace-relative texts, copied exactly) that the
// ignore files or the exclusion globs exclude.
core::Result<std::unordered_set<std::string>> ignored_paths(const std::string& root,
                                                            const std::vector<std::string>& paths);

}  // namespace walk
