// metadata.json: the root, the git revision and the file table of an index.
//
// Every search loads this file, so reading it is on the critical path: the
// exact compact form that serialize_metadata writes is read by a dedicated
// scanner that takes file paths as views into the text itself; every other
// form (other key orders, extra keys, array forms, whitespace, escapes the
// writer never produces) goes to a general reader built on simdjson. Both
// give the same result for any text the scanner accepts; errors always come
// from the general reader.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/arena.h"
#include "core/error.h"
#include "core/platform.h"
#include "store/mapped.h"

namespace store {

inline constexpr std::uint32_t kMetadataVersion = 4;

struct IndexedFile {
  std::string_view rel;
  std::uint64_t mtime_ms;
  std::uint64_t size;
  bool operator==(const IndexedFile&) const = default;
};

// Where the parts of a compact metadata.json text lie, as byte offsets: the
// head (everything up to and including the '[' of "files"), the start of
// every kRecordsPerGroup-th record, and the closing ']' of "files". The
// link checks of an index hash these ranges (store/integrity.h).
inline constexpr std::size_t kRecordsPerGroup = 128;
struct MetadataLayout {
  std::size_t head_end = 0;
  std::vector<std::size_t> group_starts;
  std::size_t files_end = 0;
  std::size_t records = 0;  // how many records "files" holds
};

// The additions our writer puts under the key "integrity" after "files"
// (drawn in store/integrity.cpp). Read only from the compact form.
struct Linkage {
  std::uint64_t stamp = 0;
  std::uint64_t files = 0;
  std::uint64_t group = 0;
  std::uint64_t index_size = 0;
  std::uint64_t index_hash = 0;
  std::uint64_t postings_size = 0;
  std::uint64_t head_hash = 0;
  std::vector<std::uint64_t> group_hashes;
  // Where each group's first record starts in the text: a search finds the
  // records it needs without looking at the others.
  std::vector<std::uint64_t> group_starts;
  bool operator==(const Linkage&) const = default;
};

struct Metadata {
  std::uint32_t version = kMetadataVersion;
  std::string root;
  std::optional<std::string> git_revision;
  std::vector<IndexedFile> files;  // rel views point into `arena` or `mapping`
  core::StringArena arena;
  MappedFile mapping;  // the file itself, when read_metadata mapped it
  FileIdentity source;  // read_metadata: the file that was read
  // Set only when the compact scanner read the text: `text` is the whole
  // document (in `arena` or `mapping`), `layout` where its parts lie, and
  // `linkage` the integrity record when the text carries one.
  std::string_view text;
  MetadataLayout layout;
  std::optional<Linkage> linkage;
  // The text names an integrity record but is not in the compact form our
  // writer produces: it has been altered, so nothing in it can be trusted.
  bool altered = false;
  // read_metadata(path, true) found our writer's form with its integrity
  // member, and left "files" undecoded: `files` is empty, `layout` says
  // where the records lie, and decode_record reads one of them.
  bool lazy = false;
};

// Reads the text of metadata.json. The object form takes its keys in any
// order and skips unknown ones; the array form is positional
// ([version, root, git_revision, files] and [rel, mtime_ms, size]).
// Structural errors read "missing field `{}`" / "duplicate field `{}`", and
// every error ends in " at line {} column {}" where the position is known.
// Text that is not UTF-8 is rejected.
core::Result<Metadata> parse_metadata(std::string text);

// Reads the file at `path` through a read-only mapping instead of a copy;
// file paths of the compact form stay views into it. Errors: the plain
// system error when it cannot be opened, "stream did not contain valid
// UTF-8", else those of parse_metadata.
//
// With `lazy`, a text in our writer's form that carries the integrity
// member is read only as far as a search needs at first: the head and the
// integrity member, which says where every kRecordsPerGroup-th record
// starts (`lazy` set, `files` empty). Any other text is read in full, as
// without.
// The integrity checks (store/integrity.h) are what make this safe: the
// head is checked at load and each group of records before it is used, so
// a damaged file is still found before anything is answered from it.
core::Result<Metadata> read_metadata(const std::string& path, bool lazy = false);

// Where records start in text[begin, end) of our writer's form (the bytes
// {"r begin each one, and occur nowhere else there, since every quote in a
// path is escaped): the count, and the offset of every `every`-th, appended
// to `starts`.
std::size_t find_records(std::string_view text, std::size_t begin, std::size_t end, std::size_t every,
                         std::vector<std::size_t>& starts);

// The record that starts at `at`, or nothing when the bytes there are not
// one in the compact form. Escaped paths are stored in `arena`.
std::optional<IndexedFile> decode_record(std::string_view text, std::size_t at, core::StringArena& arena);

// The compact form: keys in the order version, root, git_revision, files and
// rel, mtime_ms, size; no whitespace, no final line break. Strings escape '"',
// '\' and the control characters (short forms where JSON has them, else
// \u00xx); everything else, non-ASCII included, is written as is. `root`,
// `git_revision` and every `rel` must be UTF-8.
std::string serialize_metadata(std::string_view root, const std::optional<std::string>& git_revision,
                               std::span<const IndexedFile> files, std::uint32_t version = kMetadataVersion,
                               MetadataLayout* layout = nullptr);

// The "integrity" member as the compact form spells it, starting with ','.
std::string serialize_linkage(const Linkage& linkage);

// The two readers behind parse_metadata, for tests and benchmarks.
//
// The general reader is built on simdjson, which as a shared library brings
// the shared C++ runtime into every process that links it: several
// milliseconds of start-up per search for a reader that only foreign forms
// need. So it lives in a plug-in, libvelgrep-json.so beside the program,
// loaded the first time it is needed; it hands back the compact form (or
// its error text), which the compact scanner then reads.
namespace detail {
// Nothing when `text` is not exactly in the compact form.
std::optional<Metadata> parse_metadata_compact(std::string text);
core::Result<Metadata> parse_metadata_general(std::string_view text);
// The simdjson reader itself; only the plug-in has it.
core::Result<Metadata> read_general_form(std::string_view text);
// The scanner's search for the end of plain string content ('"', '\\', a
// control character and, with `non_ascii`, any byte >= 0x80) in the version
// `isa` (one of core::available_isas()).
const char* find_special_with(core::Isa isa, bool non_ascii, const char* p, const char* end);
}  // namespace detail

}  // namespace store
