#include "index/siblings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/file.h"
#include "store/writer.h"

namespace idx {

namespace {

// Loading is cheap but not free (metadata.json is parsed): past this many
// siblings that do not serve, a full build is the answer.
constexpr int kMaxCandidates = 8;

std::int64_t mtime_ns(const struct stat& st) {
  const struct timespec t = core::modification_time(st);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

struct Candidate {
  std::string dir;
  std::string name;  // the entry of `parent` it lies in
  std::int64_t written_ns = 0;
  bool has_index = false;
};

// Every sibling directory, most recently written first (by metadata.json,
// renamed into place last by a writer, or by the directory itself when it
// holds none); equal times by name, so the order is deterministic.
std::vector<Candidate> candidates(const Siblings& s) {
  std::vector<Candidate> out;
  DIR* d = ::opendir(s.parent.c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    Candidate c;
    c.name = name;
    const std::string top = core::join_path(s.parent, name);
    c.dir = s.suffix.empty() ? top : core::join_path(top, s.suffix);
    struct stat st;
    if (::lstat(top.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (::lstat(c.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    c.written_ns = mtime_ns(st);
    struct stat meta;
    if (::stat(core::join_path(c.dir, "metadata.json").c_str(), &meta) == 0 && S_ISREG(meta.st_mode)) {
      c.written_ns = mtime_ns(meta);
      c.has_index = true;
    }
    out.push_back(std::move(c));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) {
    return a.written_ns != b.written_ns ? a.written_ns > b.written_ns : a.name < b.name;
  });
  return out;
}

// An index some other user could have planted (say, beside a directory in
// /tmp) must not decide what this one's searches find.
bool ours(const std::string& dir) {
  const uid_t me = ::geteuid();
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || st.st_uid != me) return false;
  for (const char* f : {"index.bin", "postings.bin", "metadata.json"}) {
    if (::stat(core::join_path(dir, f).c_str(), &st) != 0 || st.st_uid != me) return false;
  }
  return true;
}

// The writer's files in `dir` (the lock file aside), or nothing when it
// holds anything else.
std::optional<std::vector<std::string>> store_files(const Siblings& s, const std::string& dir) {
  std::vector<std::string> files;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  bool foreign = false;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || name == ".write.lock") continue;
    if (store::is_store_file(name)) {
      files.emplace_back(name);
      continue;
    }
    // At the top of the default location, a revision's directory holds the
    // indexes of subdirectory roots under "roots": those stay, and so does
    // the directory.
    struct stat st;
    if (s.suffix.empty() && name == "roots" && ::fstatat(dirfd(d), "roots", &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode)) {
      continue;
    }
    foreign = true;
  }
  ::closedir(d);
  if (foreign) return std::nullopt;
  return files;
}

// Removes `c` under its lock when it holds nothing but a writer's files;
// then its parents up to the sibling's top directory while they are empty.
void remove_sibling(const Siblings& s, const Candidate& c) {
  // Looked at before locking too: taking the lock of a directory that is
  // not ours would touch it (and make it look recently written).
  if (!store_files(s, c.dir)) return;
  // Two attempts: the first may break an abandoned lock, and a held one
  // costs a single pause.
  auto lock = store::WriteLock::acquire(c.dir, 2);
  if (!lock) return;  // held, or not ours to lock
  const auto files = store_files(s, c.dir);
  if (!files) return;
  for (const auto& f : *files) ::unlink(core::join_path(c.dir, f).c_str());
  lock->release();
  // A directory that is not empty (a writer came back to it meanwhile, or
  // it holds "roots") stays.
  std::string at = c.dir;
  const std::string top = core::join_path(s.parent, c.name);
  while (::rmdir(at.c_str()) == 0 && at != top) {
    const auto slash = at.rfind('/');
    if (slash == std::string::npos) break;
    at.resize(slash);
  }
}

}  // namespace

Siblings siblings_of(const std::string& dir, const std::string& root, const std::optional<git::GitInfo>& info,
                     Placement placement) {
  if (placement == Placement::Default && info) {
    Siblings s{core::join_path(info->git_dir, "velgrep"), "", true};
    std::string_view rest;
    if (core::strip_path_prefix(root, info->toplevel, &rest) && !rest.empty()) {
      s.suffix = core::join_path("roots", rest);
    }
    return s;
  }
  std::string parent = dir;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const auto slash = parent.rfind('/');
  if (slash == std::string::npos) return {".", "", false};
  parent.resize(slash == 0 ? 1 : slash);
  return {parent, "", false};
}

std::optional<DeriveSource> derive_source(const Siblings& siblings, const std::string& root) {
  int tried = 0;
  for (const Candidate& c : candidates(siblings)) {
    if (!c.has_index) continue;
    if (++tried > kMaxCandidates) break;
    if (store::write_in_progress(c.dir) || !ours(c.dir)) continue;
    // Verified, and every list and record checked: an index without our
    // links could carry damage that only its hashes would show, and a new,
    // verified index derived from it would hide that damage for good.
    auto ix = load_intact(c.dir, root);
    if (!ix) continue;
    // The time seen before loading: a writer that replaced the files since
    // wrote them later, so this time is never later than theirs, and the
    // racy-file rule only grows stricter with an earlier time.
    return DeriveSource{std::move(*ix), c.written_ns / 1'000'000};
  }
  return std::nullopt;
}

void prune_siblings(const Siblings& siblings, const std::string& current, std::size_t keep) {
  if (!siblings.prunable || keep == 0) return;
  std::size_t kept = 1;  // `current`
  for (const Candidate& c : candidates(siblings)) {
    if (core::same_path_components(c.dir, current)) continue;
    if (kept < keep) {
      // Kept, but a writer that died there would leave its files for good:
      // nobody writes an old commit's directory again.
      store::clean_up_after_dead_writer(c.dir);
      ++kept;
      continue;
    }
    remove_sibling(siblings, c);
  }
}

}  // namespace idx
