// How file contents enter the system: `looks_binary` keeps binary files out of
// the file lists, `read_text` is the one way contents are read for indexing
// and for verifying search candidates.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace walk {

// True when the file is to be treated as binary: one read of at most 8192
// bytes holds a NUL byte, or the file cannot be opened or read. A file that
// starts with a UTF-16 byte order mark is judged as ripgrep judges it, after
// transcoding: binary when that read holds a U+0000 code unit.
bool looks_binary(const std::string& path);

// The verdict of looks_binary on the bytes of its one read.
bool binary_bytes(std::string_view first_read);

// A file's whole content and whether all of it is valid UTF-8.
//
// A file that is not UTF-8 (Latin-1 text, say) is still a file ripgrep
// searches, so its bytes are indexed like any other; only the verifying side
// needs the flag, to decline what it cannot match exactly.
//
// A file that starts with a UTF-16 byte order mark is text to ripgrep, which
// transcodes it to UTF-8 before searching. Its `bytes` are that UTF-8 text
// (the mark dropped, an unpaired surrogate or a last odd byte each made
// U+FFFD), so the index holds the trigrams ripgrep could match; `utf8` is
// false, because what ripgrep prints for it is its transcoder's to decide.
struct FileText {
  std::string bytes;
  bool utf8 = true;
  bool transcoded = false;  // from UTF-16
};

// The whole file, validated as UTF-8 all or nothing (the flag). Errors, when
// the file cannot be opened or read, carry the context "reading {path}".
core::Result<FileText> read_text(const std::string& path);

// read_text into `out`, reusing its buffer: a search reads thousands of
// candidates one after another. `size_hint` (the size the index recorded)
// sizes the first read; a read that returns less than asked for is the end of
// the file, so an unchanged file costs one open, one read and one close.
core::Status read_text_into(const std::string& path, std::size_t size_hint, FileText& out);

// A candidate's bytes for verifying it, as cheaply as the file allows. A
// file of at least kMapAtLeast bytes is mapped read-only and searched in
// place: reading it would copy every byte, and most large candidates are
// rejected by a literal scan that touches each byte once. Smaller files are
// read into a buffer the view keeps from one file to the next. A file that
// starts with a UTF-16 byte order mark becomes its UTF-8 transcoding, as in
// read_text; no other check is made (validity is the caller's question).
//
// A mapped file that shrinks while it is searched would raise a bus error
// at the first page past its new end. The view's thread notes its mapping,
// and a handler for SIGBUS puts zero-filled pages in place of the missing
// ones and marks the view torn: what was found in it is void, and the
// caller reads the file again with `map` false. One view per thread may
// hold a mapping at a time; another one reads instead.
class FileView {
 public:
  static constexpr std::size_t kMapAtLeast = 64 * 1024;

  FileView() = default;
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;
  ~FileView() { close(); }

  // Opens `path`, whose size the index recorded as `size_hint`. Errors
  // carry the context "reading {path}".
  core::Status open(const std::string& path, std::size_t size_hint, bool map = true);
  std::string_view bytes() const { return bytes_; }
  bool transcoded() const { return transcoded_; }
  bool mapped() const { return map_ != nullptr; }
  // The mapped file shrank while its bytes were being looked at.
  bool torn() const;
  void close();

 private:
  std::string buffer_;
  std::string_view bytes_;
  bool transcoded_ = false;
  void* map_ = nullptr;
  std::size_t map_size_ = 0;
};

}  // namespace walk
