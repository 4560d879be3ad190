/*
 * Turns the type, glob and path texts of a request into filters, or into a reason to decline. A
 * type name is looked up in a fixed table of globs, while a glob text is first split into pieces;
 * both then go through a builder, and one piece that fails declines the request, so no filter is
 * built from part of its text. An absent or blank type or glob leaves the optional inside the
 * filter unset, which means no restriction rather than a filter that matches nothing.
 */
#include "search/filters.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/path.h"
#include "core/utf8.h"

namespace search {

namespace {

struct TypeRow {
  std::vector<std::string_view> names;
  std::vector<std::string_view> globs;
};

// Built on the first call and kept until the program ends, so the pointers that type_globs returns
// into it stay valid.
const std::vector<TypeRow>& type_table() {
  static const std::vector<TypeRow> table = {
      {{"c"}, {"*.c", "*.h"}},
      {{"cpp"}, {"*.cpp", "*.cc", "*.cxx", "*.hpp", "*.hh"}},
      {{"css"}, {"*.css"}},
      {{"html"}, {"*.html", "*.htm"}},
      {{"json"}, {"*.json"}},
      {{"md", "markdown"}, {"*.md", "*.mdx"}},
      {{"java"}, {"*.java"}},
      {{"go"}, {"*.go"}},
      {{"py", "python"}, {"*.py", "*.pyi"}},
      {{"ts", "typescript"}, {"*.ts", "*.tsx", "*.cts", "*.mts"}},
      {{"js", "javascript"}, {"*.js", "*.jsx", "*.cjs", "*.mjs"}},
      {{"rs", "rust"}, {"*.rs"}},
  };
  return table;
}

}  // namespace

std::vector<std::string_view> type_names() {
  std::vector<std::string_view> names;
  for (const auto& row : type_table()) names.insert(names.end(), row.names.begin(), row.names.end());
  return names;
}

const std::vector<std::string_view>* type_globs(std::string_view name) {
  for (const auto& row : type_table()) {
    // The comparison is exact, so "py" and "python" find the same row but "Py" finds none and the
    // type is declined.
    if (std::find(row.names.begin(), row.names.end(), name) != row.names.end()) return &row.globs;
  }
  return nullptr;
}

core::OrReason<TypeFilter> make_type_filter(const std::optional<std::string>& type) {
  if (!type) return TypeFilter{};
  const std::string_view name = core::trim_white_space(*type);
  if (name.empty()) return TypeFilter{};
  const auto* globs = type_globs(name);
  if (!globs) return core::decline("unsupported --type {}; use ripgrep", name);
  walk::GlobSet::Builder builder;
  for (const auto g : *globs) {
    if (auto s = builder.add(g); !s) return core::decline("unsupported --type {}; use ripgrep", name);
  }
  auto set = std::move(builder).build();
  if (!set) return core::decline("unsupported --type {}; use ripgrep", name);
  return TypeFilter{std::move(*set)};
}

std::vector<std::string> split_glob_list(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string_view token : core::split_white_space(text)) {
    // A comma inside braces separates alternatives: splitting "*.{c,h}" there would leave the
    // broken globs "*.{c" and "h}".
    if (token.find('{') != std::string_view::npos && token.find('}') != std::string_view::npos) {
      out.emplace_back(token);
      continue;
    }
    std::size_t start = 0;
    // For "*.c,*.h" the pieces start at 0 and 4; the last one takes the end of the token as its
    // comma, so start becomes 8, past the size of 7, and the loop ends. Empty pieces, as in
    // "a,,b", are dropped.
    while (start <= token.size()) {
      std::size_t comma = token.find(',', start);
      if (comma == std::string_view::npos) comma = token.size();
      const std::string_view piece = core::trim_white_space(token.substr(start, comma - start));
      if (!piece.empty()) out.emplace_back(piece);
      start = comma + 1;
    }
  }
  return out;
}

core::OrReason<GlobFilter> make_glob_filter(const std::optional<std::string>& glob) {
  if (!glob) return GlobFilter{};
  const std::string_view text = core::trim_white_space(*glob);
  if (text.empty()) return GlobFilter{};
  walk::GlobOverrides::Builder builder;
  for (const std::string& g : split_glob_list(text)) {
    if (auto s = builder.add(g); !s) return core::decline("invalid --glob {}; use ripgrep", g);
  }
  auto overrides = std::move(builder).build();
  if (!overrides) return core::decline("building --glob overrides");
  return GlobFilter{std::move(*overrides)};
}

core::OrReason<std::vector<std::string>> make_scope(const std::vector<std::string>& paths) {
  std::vector<std::string> scope;
  for (const std::string& given : paths) {
    const std::string p = core::with_forward_slashes(core::trim_white_space(given));
    std::string_view v = core::without_leading_dot_slashes(p);
    while (v.ends_with("/")) v.remove_suffix(1);
    // One entry that names the root widens the scope to the whole workspace, so the entries before
    // it are discarded and those after it are not checked.
    if (v.empty() || v == ".") return std::vector<std::string>{};
    const auto invalid = [&] { return core::decline("invalid search path {}; use ripgrep", given); };
    const std::size_t first = core::decode_utf8_at(v, 0).length;
    if (v.size() > first && v[first] == ':') return invalid();  // drive prefix
    const core::RelParts parts = core::rel_parts(v);
    if (parts.absolute || parts.empty || parts.dot || parts.dotdot) return invalid();
    // Compared after trimming, so "src" and "src/" become one entry, while "src" and "src/a" both
    // stay.
    if (std::find(scope.begin(), scope.end(), v) == scope.end()) scope.emplace_back(v);
  }
  return scope;
}

}  // namespace search
