#include "git/git.h"

#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <map>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/file.h"
#include "core/process.h"
#include "core/utf8.h"
#include "git/git_dir.h"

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

// The git child of one probe; nothing when it could not be started (or the
// root is not UTF-8, which git's output could not name either).
std::optional<core::Child> start(const std::string& root) {
  if (!core::utf8_valid(root)) return std::nullopt;
  // Both output streams are captured, so nothing git says reaches the user.
  auto child = core::start_captured({"git", "-C", root, "rev-parse", "--absolute-git-dir", "--show-toplevel", "HEAD"});
  if (!child) return std::nullopt;
  return std::move(*child);
}

std::optional<GitInfo> finish(std::optional<core::Child> child) {
  if (!child) return std::nullopt;
  auto run = child->wait();
  if (!run || run->status != 0) return std::nullopt;
  return parse_output(run->out);
}

// One root's probe: started, then answered. A started probe runs on a
// thread of its own, from the spawn to git's exit: posix_spawn returns only
// once the child has replaced itself with git, and on a busy machine that
// wait alone costs the caller milliseconds it spends loading the index
// instead. The thread touches nothing but its own child and answer.
struct Entry {
  std::optional<std::future<std::optional<GitInfo>>> pending;
  std::optional<GitInfo> answer;
  bool answered = false;
};

// Used from the calling thread only; std::map keeps references stable.
std::map<std::string, Entry>& cache() {
  static std::map<std::string, Entry> entries;
  return entries;
}


bool is_object_id(std::string_view s) {
  if (s.size() != 40 && s.size() != 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The object id that a packed-refs file gives `ref` ("<id> <ref>" lines;
// '#' and '^' lines are comments and peeled tags), or nothing.
std::optional<std::string> packed_ref(const std::string& path, std::string_view ref) {
  // Read on every search, before the index loads: a repository with many
  // tags is not worth the wait.
  constexpr off_t kMaxSize = 1 << 20;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || st.st_size > kMaxSize) return std::nullopt;
  auto text = core::read_file(path);
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    const std::size_t space = line.find(' ');
    if (space != std::string_view::npos && line.substr(space + 1) == ref) return std::string(line.substr(0, space));
  }
  return std::nullopt;
}

}  // namespace

std::optional<GitInfo> probe(const std::string& root) { return finish(start(root)); }

std::optional<GitInfo> peek(const std::string& root) {
  auto dirs = resolve_git_dirs(root);
  if (!dirs) return std::nullopt;
  // HEAD is the work tree's own; branches live in the common directory.
  const std::string& common_dir = dirs->common();
  auto head = first_line(core::join_path(dirs->git_dir, "HEAD"));
  if (!head) return std::nullopt;
  constexpr std::string_view kSymref = "ref: ", kBranches = "refs/heads/";
  if (head->starts_with(kSymref) && std::string_view(*head).substr(kSymref.size()).starts_with(kBranches)) {
    const std::string ref = head->substr(kSymref.size());
    const std::string_view name = std::string_view(ref).substr(kBranches.size());
    if (name.empty() || name.find("..") != std::string_view::npos || name.front() == '/') return std::nullopt;
    // A loose ref wins over a packed one; a repository after `git gc` or a
    // clone has only the packed one.
    head = first_line(core::join_path(common_dir, ref));
    if (!head) head = packed_ref(core::join_path(common_dir, "packed-refs"), ref);
    if (!head) return std::nullopt;
  }
  if (!is_object_id(*head)) return std::nullopt;
  return GitInfo{std::move(dirs->git_dir), root, std::move(*head)};
}

void start_probe(const std::string& root) {
  auto [it, added] = cache().try_emplace(root);
  if (!added) return;
#if defined(VELGREP_EMULATED)
  // qemu-user hangs a process that spawns from a second thread: the tests
  // of an emulated build probe when asked.
  return;
#endif
  try {
    it->second.pending = std::async(std::launch::async, [root] { return probe(root); });
  } catch (const std::system_error&) {
    // No thread to be had: probe_cached probes when asked.
  }
}

const std::optional<GitInfo>& probe_cached(const std::string& root) {
  Entry& e = cache().try_emplace(root).first->second;
  if (!e.answered) {
    e.answer = e.pending ? std::exchange(e.pending, std::nullopt)->get() : probe(root);
    e.answered = true;
  }
  return e.answer;
}

}  // namespace git
