// One ignore file (.gitignore, .ignore, .rgignore, info/exclude, the global
// excludes file) as a matcher: its lines in ripgrep's reading of gitignore
// syntax, matched against paths relative to the file's base directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "walk/glob.h"

namespace walk {

enum class Verdict : std::uint8_t { None, Ignore, Whitelist };

class Gitignore {
 public:
  class Builder {
   public:
    // Adds one line. A rejected glob is an error; the line then adds nothing.
    core::Status add_line(std::string_view line);
    // An error when the accepted globs cannot be compiled together.
    core::Result<Gitignore> build() &&;

   private:
    GlobSet::Builder globs_{GlobOptions{true}};
    std::vector<std::uint8_t> flags_;
  };

  Gitignore() = default;

  // The rules of `text`. Problems are appended to `errors` ("FILE: line N:
  // ...") and only drop what they concern: an invalid line, or every line
  // from the first one that is not UTF-8. `name` names the file in messages.
  static Gitignore parse(std::string_view text, std::string_view name, std::vector<core::Error>* errors);

  // The rules of the file at `path` (symbolic links followed). A missing file
  // or a directory gives no rules and no error; an unreadable one no rules
  // and an error. `dirfd` >= 0 makes a relative `path` relative to it.
  static Gitignore load(int dirfd, const std::string& path, std::string_view name,
                        std::vector<core::Error>* errors);

  bool empty() const { return flags_.empty(); }
  std::size_t size() const { return flags_.size(); }

  // The last line matching `rel` decides; a directory-only line is passed
  // over for a non-directory.
  Verdict matched(std::string_view rel, bool is_dir) const;

  // Number of re-including ("!") lines.
  std::size_t whitelist_count() const { return whitelists_; }

 private:
  GlobSet set_;
  std::vector<std::uint8_t> flags_;  // kWhitelist | kDirOnly per glob
  std::size_t whitelists_ = 0;
};

// The user's global excludes file: git's core.excludesFile from
// $HOME/.gitconfig, else from $XDG_CONFIG_HOME/git/config (XDG default
// $HOME/.config), else $XDG_CONFIG_HOME/git/ignore. A relative setting is
// taken relative to `base_dir`. Nothing when no home directory is known.
std::optional<std::string> global_excludes_path(const std::string& base_dir);

}  // namespace walk
