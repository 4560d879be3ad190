#include "git/git.h"

#include <map>
#include <string_view>
#include <vector>

#include "core/process.h"
#include "core/utf8.h"

namespace git {
namespace {

std::optional<GitInfo> parse_output(std::string_view out) {
  if (!core::utf8_valid(out)) return std::nullopt;
  std::vector<std::string_view> lines;
  while (!out.empty() && lines.size() < 3) {
    const std::size_t nl = out.find('\n');
    std::string_view line = out.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.remove_prefix(nl == std::string_view::npos ? out.size() : nl + 1);
    if (!line.empty()) lines.push_back(line);
  }
  if (lines.size() < 3) return std::nullopt;
  const std::string_view head = core::trim_white_space(lines[2]);
  if (head.size() < 7) return std::nullopt;
  return GitInfo{std::string(lines[0]), std::string(lines[1]), std::string(head)};
}

}  // namespace

std::optional<GitInfo> probe(const std::string& root) {
  if (!core::utf8_valid(root)) return std::nullopt;
  // Both output streams are captured, so nothing git says reaches the user.
  auto run = core::run_captured({"git", "-C", root, "rev-parse", "--absolute-git-dir", "--show-toplevel", "HEAD"});
  if (!run || run->status != 0) return std::nullopt;
  return parse_output(run->out);
}

const std::optional<GitInfo>& probe_cached(const std::string& root) {
  // Single-threaded process; std::map keeps references stable.
  static std::map<std::string, std::optional<GitInfo>> cache;
  auto it = cache.find(root);
  if (it == cache.end()) it = cache.emplace(root, probe(root)).first;
  return it->second;
}

}  // namespace git
