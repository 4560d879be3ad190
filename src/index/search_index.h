// The index in memory: the indexed files, the base postings (built in memory
// or mapped from disk) and the overlay of files changed since. The base is
// never modified: a changed or deleted file is hidden, which makes its base
// postings invisible, and a changed or new file gets fresh postings in the
// overlay under its id. Ids are positions in `files`; files are only ever
// appended.
//
// Namespace `idx`: the module is "index", but that name is taken by the C
// library's index(3).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/arena.h"
#include "core/error.h"
#include "core/path.h"
#include "index/file_table.h"
#include "store/format.h"
#include "store/integrity.h"
#include "store/mapped.h"
#include "store/metadata.h"
#include "store/writer.h"
#include "trigram/trigram.h"
#include "walk/walk.h"

namespace idx {

using trigram::Trigram;
using IndexedFile = store::IndexedFile;  // `rel` views into the index's arena

// The base postings. `Owned` after a build: one gap/LEB128-encoded list per
// trigram slot, encoded as the build goes, so memory is about one byte per
// posting. `Mapped` after a load: index.bin and postings.bin used in place.
class PostingStore {
 public:
  struct Owned {
    struct List {
      std::string encoded;
      std::uint32_t count = 0;
      std::uint32_t last = 0;  // the last id appended
    };
    std::vector<List> lists;  // by trigram slot
    std::uint64_t trigrams = 0;
  };
  struct Mapped {
    store::MappedFile index_bin;
    store::MappedFile postings_bin;
    // Present when the files carry our links and they held at load; lists
    // are then also checked against their hashes before they are decoded.
    // Held apart so that its address stays put: a lazy file table asks it.
    std::unique_ptr<store::LinkCheck> links;
    std::uint32_t id_limit = 0;       // saved file records: every id lies below
    std::uint64_t payload_size = 0;   // where the last list ends
    // Set by the first lookup or record check that finds damage.
    std::unique_ptr<std::atomic<bool>> damaged = std::make_unique<std::atomic<bool>>(false);
  };

  PostingStore() : repr_(Owned{}) {}
  explicit PostingStore(Owned o) : repr_(std::move(o)) {}
  explicit PostingStore(Mapped m) : repr_(std::move(m)) {}

  bool is_owned() const { return std::holds_alternative<Owned>(repr_); }
  const Owned* owned() const { return std::get_if<Owned>(&repr_); }
  const Mapped* mapped() const { return std::get_if<Mapped>(&repr_); }

  // How many ids the base holds for `t`, or nothing when it has no entry.
  std::optional<std::uint32_t> count_of(Trigram t) const;
  // The base's ids for `t`, ascending (empty without an entry), appended to `out`.
  void ids_of(Trigram t, std::vector<std::uint32_t>& out) const;
  std::vector<std::uint32_t> ids_of(Trigram t) const;
  // The same ids read in place, for intersecting without decoding them all.
  store::PostingCursor cursor_of(Trigram t) const;
  // Distinct trigrams of the base.
  std::uint64_t trigram_count() const;

  // Mapped only (a built index is always whole and intact):
  bool verified() const;
  bool damaged() const;
  // Whether saved record `id` is as written; flags damage when not.
  bool record_intact(std::uint32_t id) const;
  // Every list and record checked at once; flags damage when any is not.
  bool all_intact() const;

 private:
  // The unverified form of all_intact: every list decodes strictly.
  static bool every_list_decodes(const Mapped& m);
  std::variant<Owned, Mapped> repr_;
};

class SearchIndex {
 public:
  std::string root;
  FileTable files;
  std::optional<std::string> git_revision;

  // Builds a complete index of the workspace (the walk, then every file read,
  // folded and reduced to its trigrams), printing "indexing {}/{}" progress
  // lines on the error stream. Writes nothing to disk.
  static core::Result<SearchIndex> build(const std::string& root);

  // Opens a saved index directory: metadata.json parsed, index.bin and
  // postings.bin mapped read-only and validated. When the files carry our
  // links (store/integrity.h) they must hold: a damaged index, or files of
  // two different writes side by side, fail to load ("index under {} is
  // damaged: {}"). Files without them load as unverified.
  static core::Result<SearchIndex> load(const std::string& dir);

  // Integrity of a loaded index (a built one is verified and never damaged).
  //   verified(): the files carry our links and they held at load; every
  //     list and record used is then also checked against its hash.
  //   damaged(): a lookup or record check found a list or record that is not
  //     as written, or, unverified, a list that is malformed or names an id
  //     past the file table. Whatever was answered from this index since is
  //     void: callers rebuild (the search does) or fail.
  //   record_intact(id): checks saved record `id` before it is used.
  //   all_intact(): checks every list and record (tens of milliseconds on a
  //     large tree); for callers that read the whole index.
  bool verified() const { return postings_.is_owned() || postings_.verified(); }
  bool damaged() const { return !postings_.is_owned() && postings_.damaged(); }
  bool record_intact(std::uint32_t id) const { return postings_.is_owned() || postings_.record_intact(id); }
  bool all_intact() const { return postings_.is_owned() || postings_.all_intact(); }
  // Every saved record checked (not the lists): for callers that compare
  // all records, such as a refresh.
  bool records_intact() const;

  // What build(root) would give, made from `previous`, a loaded index of the
  // same root written at `written_ms` (its files' modification time, ms since
  // the epoch): a file recorded there with the same size and time keeps its
  // trigrams and is neither screened nor read again; every other file is
  // read as build reads it, with progress lines that count only those.
  // Nothing when `previous` cannot serve: its files out of order, or lists
  // that do not decode to exactly their counts of ascending ids naming its
  // files.
  static core::Result<std::optional<SearchIndex>> derive(const std::string& root, const SearchIndex& previous,
                                                         std::int64_t written_ms);

  // The default index directory of a canonical workspace root.
  static std::string default_dir(const std::string& root);

  // Saves a built index under the directory's write lock. A loaded index is
  // refused ("refusing to rewrite a disk index from itself").
  core::Result<store::DiskLayout> write(const std::string& dir) const;

  // Overlay operations (never saved).
  // Reads workspace/rel and adds its trigrams to the overlay under `id`; errors
  // carry "reindex dirty file {rel}".
  core::Status index_overlay(std::uint32_t id, const std::string& workspace, std::string_view rel);
  // Brings one file into the overlay, replacing or adding its record; errors
  // as index_overlay.
  core::Status overlay_source(const std::string& workspace, const walk::SourceFile& source);
  // overlay_source, but a file that cannot be read is hidden instead. Never fails.
  void reindex_source(const std::string& workspace, const walk::SourceFile& source);
  // Hides every file equal to `scope` or below it.
  void hide_scope(std::string_view scope);
  void hide(std::uint32_t id);
  bool is_hidden(std::uint32_t id) const { return id < hidden_.size() && hidden_[id]; }
  std::size_t hidden_count() const { return hidden_count_; }
  std::size_t overlay_size() const { return overlay_.size(); }

  // The id of the file record with `rel`, or nothing (a map built on first use).
  std::optional<std::uint32_t> id_of(std::string_view rel) const;

  // Appends a file record (rel copied into the index's arena); returns its id.
  std::uint32_t append_file(std::string_view rel, std::uint64_t mtime_ms, std::uint64_t size);

  // Lookups that see base, hidden set and overlay together.
  bool has_trigram(Trigram t) const;
  std::vector<std::uint32_t> postings_for(Trigram t) const;
  // Candidate ids of one clause (trigrams that must all occur), ascending.
  std::vector<std::uint32_t> file_ids_for(std::span<const Trigram> clause) const;

  const PostingStore& postings() const { return postings_; }

 private:
  // The id that `source` takes in the overlay: its record's, updated and
  // hidden from the base, or a new one.
  std::uint32_t take_source(const walk::SourceFile& source);

  // By id; ids past its end are not hidden. Empty after a load: most
  // searches hide nothing, and a table per file would be paid for by all.
  std::vector<std::uint8_t> hidden_;
  std::size_t hidden_count_ = 0;
  std::unordered_map<Trigram, std::vector<std::uint32_t>> overlay_;
  mutable std::unordered_map<std::string_view, std::uint32_t> by_rel_;  // id_of
  mutable bool by_rel_built_ = false;
  PostingStore postings_;
  // Own the text that `files[i].rel` views point into.
  core::StringArena arena_;
  store::MappedFile metadata_;
};

// Whether an index directory is its workspace's default one or was given on
// the command line. At the default location inside a git directory, one
// directory per commit, old commits' directories are pruned after a write;
// nothing is ever removed beside a given directory.
enum class Placement { Given, Default };

// How many directories the default location keeps: the one just written and
// the most recently written others.
inline constexpr std::size_t kKeptRevisions = 4;

// Builds a new index of `root` and saves it into `dir`: derived from the
// most recently written intact index of the same root among `dir`'s
// siblings (the other commits' directories at the default location, else
// the directories beside `dir`), or, with `from_scratch` or when none
// serves, built from nothing. Then prunes the default location. With
// `answer_unsaved`, an index that cannot be saved because `dir` may not be
// written (EACCES, EROFS, EPERM) is returned all the same, after one line
// "index not saved: {error}" on the error stream.
core::Result<SearchIndex> build_and_save(const std::string& root, const std::string& dir, bool from_scratch,
                                         Placement placement, bool answer_unsaved = false);

// Returns an index that describes the workspace: the saved one when its
// revision and root still match (overlaid with changed files when `refresh`),
// otherwise a new one, made and saved into `dir` by build_and_save (from
// scratch when `rebuild`).
core::Result<SearchIndex> load_or_build(const std::string& root, const std::string& dir, bool rebuild,
                                        bool refresh, Placement placement = Placement::Given);

struct OpenOptions {
  std::optional<std::string> dir;  // the index directory; absent: default_dir of the root
  bool rebuild = false;
  bool refresh = false;
};

struct OpenedIndex {
  SearchIndex index;
  std::string dir;
};

// The index for canonical workspace `root`, as load_or_build decides it (the
// placement being whether `opts.dir` was given), with the git probe started
// first: git runs while the saved index loads from the
// directory the probe will most likely name (read from .git without git), a
// guess dropped unless the probe's answer names the same directory.
core::Result<OpenedIndex> open_index(const std::string& root, const OpenOptions& opts);

// The saved index in `dir` when it is a verified, intact index of `root`
// (compared as load_or_build does, ignoring the revision), else nothing.
// Checks every list and record, so it costs about a tenth of a load more;
// for callers that go on to read the whole index, such as deriving a new one.
std::optional<SearchIndex> load_intact(const std::string& dir, const std::string& root);

// The check of user-given relative paths (--dirty values, the snapshot
// commands' lists) lives with the other path rules.
using core::normalize_rel;

// The rule for "changed since indexed": a file whose size or modification
// time differs from its record.
bool changed_since_indexed(const IndexedFile& record, std::uint64_t size, std::uint64_t mtime_ms);
inline bool changed_since_indexed(const IndexedFile& record, const walk::SourceFile& now) {
  return changed_since_indexed(record, now.size, now.mtime_ms);
}

// Overlays what changed on disk since `ix` was saved (a walk of the whole
// workspace). True when so much changed that a rebuild is better.
core::Result<bool> refresh(SearchIndex& ix, const std::string& root);

// The host's list of files it has just written (`--dirty` values), applied in
// memory only: values that are not workspace-relative are skipped, excluded
// paths hidden, deleted or unreadable files hidden, others re-indexed,
// directories re-walked.
core::Status overlay_dirty(SearchIndex& ix, const std::string& root, const std::vector<std::string>& dirty);

}  // namespace idx
