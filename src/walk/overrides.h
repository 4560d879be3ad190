// The --glob filter: gitignore-style globs relative to the workspace root with
// the sense inverted (a glob includes, "!glob" excludes), the last matching
// glob deciding.
#pragma once

#include <memory>
#include <string_view>

#include "core/error.h"
#include "walk/glob.h"

namespace walk {

class GlobOverrides {
 public:
  class Builder {
   public:
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;

    // Adds one glob in gitignore syntax: no inner "/" matches at any depth, a
    // trailing "/" only directories, a leading "!" excludes. An error means
    // the glob is rejected.
    core::Status add(std::string_view glob);

    // An error means the accepted globs cannot be compiled together.
    core::Result<GlobOverrides> build() &&;

   private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
  };

  GlobOverrides();  // no globs: keeps everything
  ~GlobOverrides();
  GlobOverrides(GlobOverrides&&) noexcept;
  GlobOverrides& operator=(GlobOverrides&&) noexcept;

  // File check for workspace-relative `rel`: the last glob matching it
  // decides; with none matching, the file is dropped exactly when some glob
  // is an including one.
  bool keeps_file(std::string_view rel) const;

  // The same check, telling apart a file the globs have no opinion on (none
  // matches it and none is including): ripgrep gives globs precedence over
  // file types, so only then does a type filter decide.
  enum class FileVerdict { Keep, Drop, NoOpinion };
  FileVerdict judge_file(std::string_view rel) const;

  // Directory check: the directory is dropped only when the last glob that
  // matches it as a directory is an excluding one.
  bool drops_directory(std::string_view rel) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace walk
