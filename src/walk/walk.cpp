// The walk: a single-threaded depth-first traversal that reads each
// directory once (names and types from the directory entries), judges every
// entry against the ignore rules in force there, and stats only the regular
// files that survive the rules and the exclusion globs. A directory below
// which an exclusion glob of the shape **/NAME/** matches every path (.git,
// node_modules) is skipped whole: the globs would drop each of its files.
#include "walk/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/platform.h"
#if defined(VELGREP_LINUX)
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/file.h"
#include "core/pool.h"
#include "core/utf8.h"
#include "walk/content.h"
#include "walk/rules.h"

namespace walk {

const std::array<std::string_view, kExclusionGlobCount> kExclusionGlobs = {
    "**/.velmora/**", "**/.git/**", "**/.svn/**", "**/.hg/**", "**/.vscode-test/**",
    "**/.vsix-package/**", "**/.egg-info/**", "**/.venv/**", "**/node_modules/**",
    "**/__pycache__/**", "**/.next/**", "**/.nuxt/**", "**/.cache/**", "**/.sass-cache/**",
    "**/.gradle/**", "**/.ipynb_checkpoints/**", "**/.pytest_cache/**", "**/.mypy_cache/**",
    "**/.tox/**", "**/.bzr/**", "**/.lock-wscript/**", "**/.Python/**", "**/.jupyter/**",
    "**/.history/**", "**/.yarn/**", "**/.yarn-cache/**", "**/.eslintcache/**",
    "**/.parcel-cache/**", "**/.cache-loader/**", "**/.nyc_output/**", "**/.node_repl_history/**",
    "**/.pnp/**", "**/.pnp.js", "**/.DS_Store", "**/.env*", "**/credentials.json",
    "**/credentials.*.json", "**/secret.json", "**/secrets.json", "**/*.key", "**/*.pem",
    "**/*.pfx", "**/*.p12", "**/*.crt", "**/*.cer", "**/id_rsa", "**/id_dsa", "**/.ssh/id_*",
    "**/.cursor/mcp.json", "**/*.lock", "**/*.lockb", "**/package-lock.json", "**/pnpm-lock.yaml",
    "**/yarn.lock", "**/composer.lock", "**/Gemfile.lock", "**/bun.lockb", "**/*.bak", "**/*.tmp",
    "**/*.bin", "**/*.exe", "**/*.dll", "**/*.so", "**/*.dylib", "**/*.qwoff", "**/*.isl",
    "**/*.csv", "**/*.pdf", "**/*.doc", "**/*.xls", "**/*.xlsx", "**/*.ppt", "**/*.pptx",
    "**/*.odt", "**/*.ods", "**/*.odp", "**/*.odg", "**/*.odf", "**/*.sqlite", "**/*.sqlite3",
    "**/*.db", "**/*.sxw", "**/*.sxc", "**/*.sxi", "**/*.sxd", "**/*.sdc", "**/*.jpg", "**/*.jpeg",
    "**/*.png", "**/*.gif", "**/*.bmp", "**/*.tif", "**/*.mp3", "**/*.wav", "**/*.wma", "**/*.ogg",
    "**/*.flac", "**/*.aac", "**/*.mp4", "**/*.mov", "**/*.wmv", "**/*.flv", "**/*.avi",
    "**/*.zip", "**/*.tar", "**/*.gz", "**/*.7z", "**/*.rar", "**/*.tgz", "**/*.dmg", "**/*.iso",
    "**/*.cue", "**/*.mdf", "**/*.mds", "**/*.vcd", "**/*.toast", "**/*.img", "**/*.apk",
    "**/*.msi", "**/*.cab", "**/*.tar.gz", "**/*.tar.xz", "**/*.tar.bz2", "**/*.tar.lzma",
    "**/*.tar.Z", "**/*.tar.sz", "**/*.lzma", "**/*.ttf", "**/*.otf", "**/*.pak", "**/*.woff",
    "**/*.woff2", "**/*.eot", "**/*.webp", "**/*.vsix", "**/*.rmeta", "**/*.rlib", "**/*.parquet",
    "**/*.svg", "**/*.min.js", "**/*.min.css",
};

core::Result<GlobSet> extra_ignore_set() {
  GlobSet::Builder b;
  for (const auto g : kExclusionGlobs) {
    if (auto st = b.add(g); !st) return core::fail(std::move(st.error()).context(fmt::format("invalid ignore glob {}", g)));
  }
  auto set = std::move(b).build();
  if (!set) return core::fail(std::move(set.error()).context("building ignore globset"));
  return set;
}

WalkConfig configure_walk(WalkConfig config) {
  config.hidden = true;
  config.git_ignore = true;
  config.dot_ignore = true;
  config.custom_ignore_names = {".rgignore"};
  config.git_exclude = true;
  config.git_global = true;
  config.parents = true;
  config.repo_markers = {".git", ".jj"};
  return config;
}

namespace {

std::uint64_t mtime_ms(const struct stat& st) {
  const struct timespec t = core::modification_time(st);
  if (t.tv_sec < 0 || t.tv_nsec < 0 || t.tv_nsec >= 1000000000) return 0;
  return static_cast<std::uint64_t>(t.tv_sec) * 1000 + static_cast<std::uint64_t>(t.tv_nsec) / 1000000;
}

// looks_binary on an open descriptor: one read of at most 8192 bytes, binary
// when it fails or holds a NUL byte.
bool binary_prefix(int fd) {
  char buf[8192];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  return n < 0 || binary_bytes(std::string_view(buf, static_cast<std::size_t>(n)));
}

struct Entry {
  std::string_view name;  // into Listing::names, NUL-terminated there
  unsigned char type;
};

// One directory's entries. Names live in one buffer; the views stay valid
// because the buffer is filled completely before any view is taken.
struct Listing {
  std::string names;
  std::vector<Entry> entries;
  std::vector<std::size_t> dotted;  // every name the rules look up begins with "."
};

// Reads every entry of the open directory `fd` except "." and "..", with
// types resolved without following links. False when it cannot be read.
bool list_directory(int fd, Listing& out, std::vector<char>& buf) {
  std::vector<std::pair<std::size_t, unsigned char>> raw;  // name offset, type
  auto add = [&](const char* n, unsigned char type) {
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) return;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
    }
    raw.emplace_back(out.names.size(), type);
    out.names.append(n, std::strlen(n) + 1);
  };
#if defined(VELGREP_LINUX)
  // getdents64 straight into a reused buffer: no DIR allocation per directory.
  buf.resize(1 << 16);
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    // struct linux_dirent64: u64 inode, s64 offset, u16 record length,
    // u8 type, then the NUL-terminated name.
    for (long off = 0; off < n;) {
      const char* rec = buf.data() + off;
      unsigned short reclen;
      std::memcpy(&reclen, rec + 16, sizeof reclen);
      add(rec + 19, static_cast<unsigned char>(rec[18]));
      off += reclen;
    }
  }
#else
  // The descriptor stays the caller's: the stream gets a duplicate.
  (void)buf;
  const int dup = ::dup(fd);
  if (dup < 0) return false;
  DIR* d = ::fdopendir(dup);
  if (!d) {
    ::close(dup);
    return false;
  }
  while (const dirent* e = ::readdir(d)) add(e->d_name, e->d_type);
  ::closedir(d);
#endif
  out.entries.reserve(raw.size());
  for (const auto& [offset, type] : raw) {
    const char* n = out.names.data() + offset;
    if (n[0] == '.') out.dotted.push_back(out.entries.size());
    out.entries.push_back({std::string_view(n, std::strlen(n)), type});
  }
  return true;
}

// Entries in the order their paths sort: a directory as if its name ended in
// "/", since every path below it does. Walking each directory's entries in
// this order, depth first, yields `rel` already sorted by bytes.
bool path_order(const Entry& a, const Entry& b) {
  const std::size_t n = std::min(a.name.size(), b.name.size());
  if (const int r = std::memcmp(a.name.data(), b.name.data(), n)) return r < 0;
  if (a.name.size() == b.name.size()) return false;
  auto next = [n](const Entry& e) -> int {
    return e.name.size() > n ? static_cast<unsigned char>(e.name[n]) : e.type == DT_DIR ? '/' : -1;
  };
  return next(a) < next(b);
}

class Walker {
 public:
  Walker(const WalkConfig& config, const IgnoreRules& rules, const GlobSet& excluded, const Screened* screened)
      : config_(config), rules_(rules), excluded_(excluded), screened_(screened) {}

  // Walks directory `abs` (root-relative `rel`), opened as `name` relative to
  // `at`. `parent` holds the rules in force above it, or, for the start,
  // `own` holds its rules already.
  void walk(const IgnoreDir* parent, const IgnoreDir* own, int at, const char* name, const std::string& abs,
            const std::string& rel, int depth, std::vector<SourceFile>& out) {
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    Listing listing;
    if (!list_directory(fd, listing, dents_)) {
      ::close(fd);
      return;
    }
    auto& entries = listing.entries;
    std::unique_ptr<IgnoreDir> loaded;
    if (!own) {
      loaded = enter(*parent, abs, rel, fd, listing);
      own = loaded.get();
    }
    std::sort(entries.begin(), entries.end(), path_order);

    // Past this depth a directory is closed before its subdirectories are
    // walked, so descriptors stay few; the result is then sorted at the end.
    const bool keep_open = depth < kMaxOpenDepth;
    std::vector<std::size_t> later;
    std::string child_rel;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      if (e.type != DT_DIR && e.type != DT_REG) continue;
      const bool is_dir = e.type == DT_DIR;
      child_rel.assign(rel);
      if (!rel.empty()) child_rel += '/';
      child_rel += e.name;
      const Verdict v = rules_.judge(*own, child_rel, is_dir);
      if (v == Verdict::Ignore) continue;
      if (!config_.hidden && e.name[0] == '.' && v != Verdict::Whitelist) continue;
      // Rules see the raw bytes; `rel` and the exclusion globs see text.
      const bool valid = core::utf8_valid(e.name);
      const bool raw_is_text = valid && !lossy_below_;
      if (!valid) needs_sort_ = true;
      std::string lossy;
      if (!raw_is_text) lossy = core::lossy_utf8(child_rel);
      const std::string_view text = raw_is_text ? std::string_view(child_rel) : std::string_view(lossy);
      if (is_dir) {
        if (excluded_.matches_everything_below(text)) continue;
        if (depth + 1 == split_depth_) {
          // Walked later, by a worker, into the place held here.
          tasks_->push_back({own, core::join_path(abs, e.name), child_rel, depth + 1, !raw_is_text});
          out.push_back({});
          continue;
        }
        if (!keep_open) {
          later.push_back(i);
          needs_sort_ = true;
          continue;
        }
        const bool was = lossy_below_;
        lossy_below_ = !raw_is_text;
        walk(own, nullptr, fd, e.name.data(), core::join_path(abs, e.name), child_rel, depth + 1, out);
        lossy_below_ = was;
        continue;
      }
      if (excluded_.is_match(text)) continue;
      if (defer_) {
        // Screened afterwards, by the pool (see screen_all).
        out.push_back({core::join_path(abs, e.name), std::string(text), 0, 0});
        continue;
      }
      screen_file(fd, e.name, abs, text, out);
    }
    close_pending();
    ::close(fd);
    if (depth < split_depth_ && loaded) kept_.push_back(std::move(loaded));  // the tasks' rules
    for (const auto i : later) {
      const Entry& e = entries[i];
      const std::string sub_rel = rel.empty() ? std::string(e.name) : rel + "/" + std::string(e.name);
      const std::string sub_abs = core::join_path(abs, e.name);
      const bool was = lossy_below_;
      lossy_below_ = lossy_below_ || !core::utf8_valid(e.name);
      walk(own, nullptr, AT_FDCWD, sub_abs.c_str(), sub_abs, sub_rel, depth + 1, out);
      lossy_below_ = was;
    }
  }

  bool needs_sort() const { return needs_sort_; }

  // A subdirectory left for later: the walk below it is independent of the
  // rest once the rules above it are known.
  struct Task {
    const IgnoreDir* parent;
    std::string abs, rel;
    int depth;
    bool lossy;  // its name, or one above it, is not UTF-8
  };
  // From now on, subdirectories at `depth` are not walked but added to
  // `tasks`, each with an empty SourceFile holding its place in the output.
  void split_at(int depth, std::vector<Task>* tasks) {
    split_depth_ = depth;
    tasks_ = tasks;
  }
  void walk_task(const Task& t, std::vector<SourceFile>& out) {
    lossy_below_ = t.lossy;
    needs_sort_ = needs_sort_ || t.lossy;
    walk(t.parent, nullptr, AT_FDCWD, t.abs.c_str(), t.abs, t.rel, t.depth, out);
  }

 private:
  // The rules of the directory just listed, its ignore files looked up in
  // the listing: no failed opens.
  std::unique_ptr<IgnoreDir> enter(const IgnoreDir& parent, const std::string& abs, const std::string& rel, int fd,
                                   const Listing& listing) const {
    const auto& entries = listing.entries;
    IgnoreRules::Lookup lookup = [&](std::string_view wanted) -> std::optional<unsigned char> {
      if (!wanted.starts_with('.')) {
        for (const auto& e : entries) {
          if (e.name == wanted) return e.type;
        }
        return std::nullopt;
      }
      for (const auto i : listing.dotted) {
        if (entries[i].name == wanted) return entries[i].type;
      }
      return std::nullopt;
    };
    return rules_.enter(parent, abs, rel, fd, &lookup, nullptr);
  }

  // Adds file `name` of directory `fd` (`abs`) to `out` unless it is empty or
  // binary. Opening first and asking the descriptor for the metadata costs
  // one path lookup instead of two; a file that cannot be opened would count
  // as binary anyway.
  void screen_file(int fd, std::string_view name, const std::string& abs, std::string_view text,
                   std::vector<SourceFile>& out) {
    if (screened_) {
      // A file the caller has screened before costs one stat and no open.
      // (The entry is a regular file, so not following a link changes
      // nothing.)
      struct stat st;
      if (::fstatat(fd, name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
      const auto size = static_cast<std::uint64_t>(st.st_size);
      if (size > 0 && (*screened_)(text, mtime_ms(st), size)) {
        out.push_back({core::join_path(abs, name), std::string(text), mtime_ms(st), size});
        return;
      }
    }
    int ffd = ::openat(fd, name.data(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (ffd < 0 && (errno == EMFILE || errno == ENFILE) && !closing_.empty()) {
      close_pending();
      ffd = ::openat(fd, name.data(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    }
    if (ffd < 0) return;
    struct stat st;
    const bool keep = ::fstat(ffd, &st) == 0 && st.st_size > 0 && !binary_prefix(ffd);
    closing_.push_back(ffd);
    if (closing_.size() >= kCloseBatch) close_pending();
    if (!keep) return;
    out.push_back({core::join_path(abs, name), std::string(text), mtime_ms(st), static_cast<std::uint64_t>(st.st_size)});
  }

 public:

  // Screened files are closed in batches: descriptors come lowest-free
  // first, so a batch is mostly one run that close_range ends in one call.
  void close_pending() {
    std::sort(closing_.begin(), closing_.end());
    for (std::size_t i = 0; i < closing_.size();) {
      std::size_t j = i + 1;
      while (j < closing_.size() && closing_[j] == closing_[j - 1] + 1) ++j;
// ThreadSanitizer sees no raw system call: a batch closed behind its back
// would make the next open of a reused descriptor look like a race.
#if defined(VELGREP_LINUX) && defined(SYS_close_range) && !defined(__SANITIZE_THREAD__)
      if (::syscall(SYS_close_range, static_cast<unsigned>(closing_[i]), static_cast<unsigned>(closing_[j - 1]), 0) == 0) {
        i = j;
        continue;
      }
#endif
      for (std::size_t k = i; k < j; ++k) ::close(closing_[k]);
      i = j;
    }
    closing_.clear();
  }
  void set_lossy(bool lossy) { lossy_below_ = needs_sort_ = lossy; }
  // Leaves the files unscreened (size 0) for screen_all.
  void set_deferred(bool defer) { defer_ = defer; }

 private:
  static constexpr int kMaxOpenDepth = 64;
  static constexpr std::size_t kCloseBatch = 64;

  const WalkConfig& config_;
  const IgnoreRules& rules_;
  const GlobSet& excluded_;
  const Screened* screened_;
  bool needs_sort_ = false;
  bool lossy_below_ = false;  // some directory above has a name that is not UTF-8
  bool defer_ = false;
  int split_depth_ = -1;
  std::vector<Task>* tasks_ = nullptr;
  std::vector<std::unique_ptr<IgnoreDir>> kept_;
  std::vector<char> dents_;
  std::vector<int> closing_;
};

// Below this depth the directories are walked by the pool's workers, one
// subtree each: deep enough that the largest subtree of a big tree is a small
// share of it.
constexpr int kSplitDepth = 2;

// The screening the walk leaves to the pool: true when `f` is kept, with its
// time and size filled in.
bool screen(SourceFile& f, const Screened* screened) {
  struct stat st;
  if (screened) {
    // As screen_file: one the caller has screened before is not opened.
    if (::lstat(f.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
    f.mtime_ms = mtime_ms(st);
    f.size = static_cast<std::uint64_t>(st.st_size);
    return (*screened)(f.rel, f.mtime_ms, f.size) || !looks_binary(f.path);
  }
  const int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  const bool keep = ::fstat(fd, &st) == 0 && st.st_size > 0 && !binary_prefix(fd);
  ::close(fd);
  if (!keep) return false;
  f.mtime_ms = mtime_ms(st);
  f.size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

// Screens the walked files that are not yet (size 0) on the pool and keeps
// those that pass, in order.
void screen_all(std::vector<SourceFile>& files, const Screened* screened) {
  std::vector<std::uint8_t> keep(files.size(), 0);
  core::pool().for_each(
      files.size(), [&](std::size_t i, unsigned) { keep[i] = files[i].size != 0 || screen(files[i], screened); }, 32);
  std::size_t n = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!keep[i]) continue;
    if (n != i) files[n] = std::move(files[i]);
    ++n;
  }
  files.resize(n);
}

}  // namespace

core::Result<std::vector<SourceFile>> collect_sources(const std::string& root, const std::string& scope,
                                                      const Screened* screened) {
  auto excluded = extra_ignore_set();
  if (!excluded) return std::unexpected(std::move(excluded.error()));
  std::vector<SourceFile> out;
  std::string_view below;
  if (!core::strip_path_prefix(scope, root, &below)) return out;
  WalkConfig config;
  config.start = scope;
  config = configure_walk(std::move(config));
  const IgnoreRules rules = IgnoreRules::open(config, root, nullptr);
  Walker w(config, rules, *excluded, screened);
  w.set_lossy(!core::utf8_valid(below));
  core::WorkerPool& pool = core::pool();
  const bool parallel = pool.size() > 1;
  w.set_deferred(parallel);
  std::vector<Walker::Task> tasks;
  if (parallel) w.split_at(kSplitDepth, &tasks);
  w.walk(nullptr, &rules.start(), AT_FDCWD, scope.c_str(), scope, std::string(below), 0, out);
  bool needs_sort = w.needs_sort();
  if (!tasks.empty()) {
    // Each task's files in its own list, spliced in where its place was held.
    std::vector<std::vector<SourceFile>> parts(tasks.size());
    std::vector<std::unique_ptr<Walker>> walkers(pool.size());
    pool.for_each(tasks.size(), [&](std::size_t i, unsigned worker) {
      auto& tw = walkers[worker];
      if (!tw) {
        tw = std::make_unique<Walker>(config, rules, *excluded, screened);  // screening as it goes
      }
      tw->walk_task(tasks[i], parts[i]);
    });
    std::size_t total = 0;
    for (const auto& p : parts) total += p.size();
    std::vector<SourceFile> spliced;
    spliced.reserve(out.size() - tasks.size() + total);
    std::size_t next = 0;
    for (auto& f : out) {
      if (!f.path.empty()) {
        spliced.push_back(std::move(f));
        continue;
      }
      for (auto& g : parts[next]) spliced.push_back(std::move(g));
      ++next;
    }
    out = std::move(spliced);
    for (const auto& tw : walkers) needs_sort = needs_sort || (tw && tw->needs_sort());
  }
  if (parallel) screen_all(out, screened);
  if (needs_sort) {
    std::stable_sort(out.begin(), out.end(), [](const SourceFile& a, const SourceFile& b) { return a.rel < b.rel; });
  }
  return out;
}

core::Result<std::optional<SourceFile>> source_file(const std::string& root, std::string_view rel) {
  std::string abs = core::join_path(root, rel);
  struct stat st;
  if (::lstat(abs.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<SourceFile>();
    return core::fail(core::Error::from_errno(errno).context("reading metadata for " + core::display_path(abs)));
  }
  if (!S_ISREG(st.st_mode) || st.st_size <= 0 || looks_binary(abs)) return std::optional<SourceFile>();
  return std::optional<SourceFile>(
      SourceFile{std::move(abs), std::string(rel), mtime_ms(st), static_cast<std::uint64_t>(st.st_size)});
}

}  // namespace walk
