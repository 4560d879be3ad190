// The request's file filters: --type, --glob and --path. Each is checked
// before any posting list is read; a value the index cannot honour exactly
// becomes a fallback reason.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/reason.h"
#include "walk/glob.h"
#include "walk/overrides.h"

namespace search {

// Every --type name, in the table's order.
std::vector<std::string_view> type_names();

// The globs of a known --type name, or nothing.
const std::vector<std::string_view>* type_globs(std::string_view name);

// --type: no filter (absent or blank), the compiled globs of a known name,
// or the fallback reason for an unknown one.
struct TypeFilter {
  std::optional<walk::GlobSet> globs;
};
core::OrReason<TypeFilter> make_type_filter(const std::optional<std::string>& type);

// The globs of a --glob text: split at white space; a token with both "{"
// and "}" is one glob, any other token is split at ",".
std::vector<std::string> split_glob_list(std::string_view text);

struct GlobFilter {
  std::optional<walk::GlobOverrides> overrides;
};
core::OrReason<GlobFilter> make_glob_filter(const std::optional<std::string>& glob);

// --path entries, cleaned and deduplicated; empty means the whole workspace.
core::OrReason<std::vector<std::string>> make_scope(const std::vector<std::string>& paths);

}  // namespace search
