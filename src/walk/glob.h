// Glob sets: many globs matched against one path at once.
//
// A glob matches a whole path, anchored at both ends, byte by byte and
// case-sensitively. `?` is one byte, `*` a run of bytes, `[...]` one byte of a
// set, `{a,b}` alternatives, `\c` the literal c; `**` is special as a whole
// component only (a leading `**/` matches nothing or any text ending in "/", a
// trailing `/**` matches "/" and anything after it, an inner `/**/` one or
// more separators with anything between). Two flavours differ in what `*` and
// `?` may cross: the default lets them match "/" (the exclusion list and the
// type globs: "*.rs" matches src/a/b.rs), the gitignore flavour does not.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace walk {

struct GlobOptions {
  // `*` and `?` never match "/" (ignore files, --glob overrides).
  bool literal_separator = false;
};

class GlobSet {
 public:
  class Builder {
   public:
    explicit Builder(GlobOptions options = {});
    ~Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;

    // Parses one glob; its index is the number of globs added before it. A
    // rejected glob (unclosed class or group, nested groups, reversed range,
    // dangling escape, invalid UTF-8) is an error and takes no index.
    core::Status add(std::string_view glob);
    std::size_t size() const;

    // Compiles every added glob into one set.
    core::Result<GlobSet> build() &&;

   private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
  };

  GlobSet();  // matches nothing

  bool empty() const;
  std::size_t size() const;

  // Whether any glob matches `path`.
  bool is_match(std::string_view path) const;

  // The indices of every glob matching `path`, ascending, into `out`
  // (cleared first).
  void matches(std::string_view path, std::vector<std::uint32_t>& out) const;

  // True when every path below directory `dir` matches (some glob has the
  // shape `**/NAME/**` and NAME is a component of `dir`): a walk may skip
  // such a directory whole without changing its result.
  bool matches_everything_below(std::string_view dir) const;

  struct Impl;

 private:
  explicit GlobSet(std::shared_ptr<const Impl> impl);
  std::shared_ptr<const Impl> impl_;
};

}  // namespace walk
