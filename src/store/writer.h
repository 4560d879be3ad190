// Saving an index: writers of one directory serialise through a lock file,
// and each file is replaced by writing a temporary sibling and renaming it
// over the old one, so a reader sees the old or the new version of each
// file, never a torn one. The lock protocol is explained in writer.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "store/format.h"
#include "store/metadata.h"

namespace store {

// The paths of one index directory.
struct DiskLayout {
  std::string dir;
  std::string index_path;     // dir/index.bin
  std::string postings_path;  // dir/postings.bin
  std::string metadata_path;  // dir/metadata.json

  // Builds the paths; touches nothing on disk.
  static DiskLayout of(std::string dir);

  // Sum of the sizes of the three files (symbolic links followed); a file
  // that cannot be examined counts 0.
  std::uint64_t total_bytes() const;
};

inline constexpr int kLockAttempts = 200;
inline constexpr std::chrono::milliseconds kLockPause{25};
// A lock strictly older than this is taken as abandoned, unless a live
// writer still holds it.
inline constexpr std::chrono::seconds kLockStaleAge{120};

// Proof that this process holds the write lock of a directory: the file
// dir/.write.lock holding "{pid}\n". Releasing (or destroying) it removes
// that file; a failure to remove it is ignored.
class WriteLock {
 public:
  // Errors: context "locking {dir}" when the lock file cannot be created for
  // a reason other than existence; "timed out waiting to write {dir}" after
  // `attempts` attempts kLockPause apart (1: try once, never wait). A lock
  // broken on the last attempt is tried once more.
  static core::Result<WriteLock> acquire(const std::string& dir, int attempts = kLockAttempts);

  WriteLock(WriteLock&& other) noexcept;
  WriteLock& operator=(WriteLock&& other) noexcept;
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  ~WriteLock();

  const std::string& lock_path() const { return lock_path_; }
  void release();

  // Sets or clears the mark that install_in_progress looks for. Where the
  // file system has no record locks nothing is marked.
  void mark_installing(bool on);

 private:
  WriteLock(std::string lock_path, int fd) : lock_path_(std::move(lock_path)), fd_(fd) {}
  std::string lock_path_;
  int fd_ = -1;
};

// Whether a writer of `dir` is renaming its new files into place at this
// moment: the short last step of a write, marked by a record lock (fcntl) on
// the lock file, which only that step holds. Writing the files under their
// temporary names, however long it takes, does not count, nor does an
// abandoned lock file. Readers use it to tell a directory whose files may be
// of two generations from a settled one. Only other processes' marks are seen.
bool install_in_progress(const std::string& dir);

// Whether a writer may be at work on `dir`: its lock file exists and would
// not be broken (its holder keeps its flock, or it names a live process and
// is not older than kLockStaleAge).
bool write_in_progress(const std::string& dir);

// Whether `name` is one of the files a writer keeps in an index directory:
// the three index files, the lock file, the temporary files and the
// half-made lock files (".write.lock.{pid}.tmp").
bool is_store_file(std::string_view name);

// For a reader about to use the index in `dir` without writing it: when a
// writer died there (its lock file is still there and breakable), takes the
// lock for a moment to remove what it left. Never waits; costs one stat
// when there is no lock file.
void clean_up_after_dead_writer(const std::string& dir);

// Replaces `path` with `bytes` (or the concatenated `pieces`) by way of a
// temporary sibling and a rename. Error contexts: "writing {tmp}",
// "installing {path}", "replacing {path}".
core::Status write_atomic(const std::string& path, std::string_view bytes);
core::Status write_atomic(const std::string& path, std::span<const std::string_view> pieces);

// Saves an index into `dir` (created with its parents, context
// "creating {dir}") under the write lock: index.bin, postings.bin, then
// metadata.json ("version" 4), linked by the additions of integrity.h.
// `lists` ascending by trigram, each count >= 1;
// the encoded lists are streamed to disk, never copied into one buffer.
core::Result<DiskLayout> write(const std::string& dir, std::string_view root,
                               const std::optional<std::string>& git_revision,
                               std::span<const IndexedFile> files,
                               std::span<const PostingList> lists);

// The steps of store::write, in order.
enum class WriteStep {
  Locked,
  StagedIndex,
  StagedPostings,
  StagedMetadata,
  InstalledIndex,
  InstalledPostings,
  InstalledMetadata,
};

// Test hooks; nothing else sets them.
namespace detail {
// Called between judging a lock abandoned and breaking it, to widen the
// race between two breakers.
void set_before_break_hook(void (*hook)());
// The sequence number the next temporary name ".{name}.{pid}.{seq}.tmp" takes
// (numbers make the names unique within the process); tests predict names.
std::uint64_t next_temp_sequence();
// Called after each step of store::write, to stop a writer there.
void set_after_step_hook(void (*hook)(WriteStep));
}

}  // namespace store
