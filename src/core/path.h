// Paths as text: splitting into components, whether one lies under another,
// and the checks of the workspace-relative paths that users and the host
// give. Paths are byte strings separated by "/"; nothing here touches the
// file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// `dir` joined with `name` by one "/" (no doubling when `dir` ends in "/").
std::string join_path(std::string_view dir, std::string_view name);

// The pieces of `path` between its "/" separators, in order, empty ones
// included: "a//b/" gives "a", "", "b", "".
std::vector<std::string_view> split_path(std::string_view path);

// Components of a path the way a path library sees them: a leading "/" is a
// component of its own, "." components (except a leading one) and empty
// components vanish.
std::vector<std::string_view> path_components(std::string_view path);

// Whether two paths name the same location component by component: repeated
// separators, interior "." components and a trailing separator do not count.
bool same_path_components(std::string_view a, std::string_view b);

// Whether `path` is `base` or below it, by whole components; if so, `*rest`
// is what follows `base` ("" when equal).
bool strip_path_prefix(std::string_view path, std::string_view base, std::string_view* rest);

// For clean workspace-relative texts: `rel` lies strictly below `dir`, or is
// `dir` or below it.
bool is_under(std::string_view rel, std::string_view dir);
bool is_at_or_under(std::string_view rel, std::string_view dir);

// What the components of a relative path text are, as the checks of
// user-given paths need to know.
struct RelParts {
  bool absolute = false;     // starts with "/"
  bool empty = false;        // an empty component: "a//b", "a/", "/a"
  bool dot = false;          // a "." component anywhere
  bool leading_dot = false;  // the first non-empty component is "."
  bool dotdot = false;       // a ".." component
};
RelParts rel_parts(std::string_view path);

// A user's spelling of a relative path in this system's: backslashes become
// "/", leading "./" are dropped (repeatedly).
std::string with_forward_slashes(std::string_view text);
std::string_view without_leading_dot_slashes(std::string_view text);

// A user-given relative path, cleaned as above, or nothing when it is empty,
// absolute, or has an empty, "." or ".." component (which includes a
// doubled or trailing "/").
std::optional<std::string> normalize_rel(std::string_view text);

}  // namespace core
