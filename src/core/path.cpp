/*
 * Two views of a path share split_path, whose pieces point into its argument, so that text must
 * outlive them. path_components drops empty and interior "." pieces, and same_path_components and
 * strip_path_prefix compare the resulting lists. rel_parts instead reports such pieces as flags,
 * and normalize_rel refuses a path by them after tidying its spelling.
 */
#include "core/path.h"

#include <algorithm>

namespace core {

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t slash = path.find('/', from);
    if (slash == std::string_view::npos) {
      // The text after the last "/" is a piece even when empty, so an empty path gives one empty
      // piece.
      out.push_back(path.substr(from));
      return out;
    }
    out.push_back(path.substr(from, slash - from));
    from = slash + 1;
  }
}

std::vector<std::string_view> path_components(std::string_view p) {
  std::vector<std::string_view> out;
  if (!p.empty() && p.front() == '/') out.push_back("/");
  bool first = true;
  for (const std::string_view c : split_path(p)) {
    // A "." stays only at the start of a relative path: "./a/./b" gives ".", "a", "b", but "/./a"
    // gives "/", "a".
    if (!c.empty() && !(c == "." && !(first && out.empty()))) out.push_back(c);
    if (!c.empty()) first = false;
  }
  return out;
}

bool same_path_components(std::string_view a, std::string_view b) {
  return path_components(a) == path_components(b);
}

bool strip_path_prefix(std::string_view path, std::string_view base, std::string_view* rest) {
  const auto pc = path_components(path);
  const auto bc = path_components(base);
  if (bc.size() > pc.size()) return false;
  for (std::size_t i = 0; i < bc.size(); ++i) {
    if (pc[i] != bc[i]) return false;
  }
  if (bc.size() == pc.size()) {
    *rest = std::string_view();
    return true;
  }
  // Point into `path` at the first remaining component; the rest keeps its
  // original spelling (later components are returned as written).
  const char* start = pc[bc.size()].data();
  *rest = path.substr(static_cast<std::size_t>(start - path.data()));
  while (!rest->empty() && rest->back() == '/') rest->remove_suffix(1);
  return true;
}

bool is_under(std::string_view rel, std::string_view dir) {
  // The size test keeps the index in range, and the "/" test keeps "ab/c" from counting as under
  // "a".
  return rel.size() > dir.size() && rel.starts_with(dir) && rel[dir.size()] == '/';
}

bool is_at_or_under(std::string_view rel, std::string_view dir) { return rel == dir || is_under(rel, dir); }

RelParts rel_parts(std::string_view path) {
  RelParts r;
  r.absolute = path.starts_with('/');
  bool first = true;
  for (const std::string_view part : split_path(path)) {
    r.empty = r.empty || part.empty();
    r.dot = r.dot || part == ".";
    r.dotdot = r.dotdot || part == "..";
    // Empty pieces do not use up the first place, so "/./a" still sets leading_dot.
    if (first && !part.empty()) {
      r.leading_dot = part == ".";
      first = false;
    }
  }
  return r;
}

std::string with_forward_slashes(std::string_view text) {
  std::string s(text);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

std::string_view without_leading_dot_slashes(std::string_view text) {
  while (text.starts_with("./")) text.remove_prefix(2);
  return text;
}

std::optional<std::string> normalize_rel(std::string_view text) {
  // Backslashes are turned first so that ".\a" becomes "./a" and then loses its prefix; v points
  // into s, hence the copy returned.
  const std::string s = with_forward_slashes(text);
  const std::string_view v = without_leading_dot_slashes(s);
  if (v.empty()) return std::nullopt;
  const RelParts parts = rel_parts(v);
  if (parts.absolute || parts.empty || parts.dot || parts.dotdot) return std::nullopt;
  return std::string(v);
}

}  // namespace core
