// Test data for the writer tests: one "generation" of an index, distinct per
// number, so a directory's files show which write produced them.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/integrity.h"
#include "store/writer.h"
#include "support/process.h"

namespace storetest {

class Generation {
 public:
  // `lists` trigrams, each with a posting list over `files` files.
  Generation(int g, int lists, int files) : root_("/gen/" + std::to_string(g)) {
    if (g % 2) rev_ = "rev" + std::to_string(g);
    for (int i = 0; i < files; ++i) rels_.push_back(fmt::format("dir{}/file{}.c", g, i));
    for (int i = 0; i < files; ++i) files_.push_back({rels_[static_cast<std::size_t>(i)], 1000u + static_cast<unsigned>(g), static_cast<std::uint64_t>(i)});
    for (int t = 0; t < lists; ++t) {
      std::vector<std::uint32_t> ids;
      for (int id = (t + g) % 3; id < files; id += 1 + (t * 7 + g) % 5) ids.push_back(static_cast<std::uint32_t>(id));
      if (ids.empty()) ids.push_back(0);
      std::string enc;
      store::append_ids(enc, ids);
      encoded_.push_back(std::move(enc));
      ids_.push_back(std::move(ids));
    }
    for (std::size_t t = 0; t < ids_.size(); ++t) {
      lists_.push_back({0x303030u + static_cast<std::uint32_t>(t) * 3, static_cast<std::uint32_t>(ids_[t].size()), encoded_[t]});
    }
  }
  Generation(const Generation&) = delete;
  Generation& operator=(const Generation&) = delete;

  core::Result<store::DiskLayout> write(const std::string& dir) const {
    return store::write(dir, root_, rev_, files_, lists_);
  }
  std::string index_bin() const { return store::encode_index(lists_); }
  // The files as our writer makes them: the plain format plus the links.
  std::string postings_bin() const { return plain_postings_bin() + links().postings_tail; }
  std::string metadata_json() const { return links().metadata; }
  // The files exactly as the plain format draws them, without the links.
  std::string plain_postings_bin() const { return store::encode_postings(lists_); }
  std::string plain_metadata_json() const { return store::serialize_metadata(root_, rev_, files_); }
  store::Links links() const {
    std::vector<std::string_view> pieces{store::postings_header()};
    for (const auto& l : lists_) pieces.push_back(l.encoded);
    store::MetadataLayout layout;
    std::string json = store::serialize_metadata(root_, rev_, files_, store::kMetadataVersion, &layout);
    return store::link_files(index_bin(), pieces, std::move(json), layout, files_.size());
  }
  const std::vector<store::PostingList>& lists() const { return lists_; }
  const std::vector<std::vector<std::uint32_t>>& ids() const { return ids_; }
  const std::vector<store::IndexedFile>& files() const { return files_; }
  const std::string& root() const { return root_; }
  const std::optional<std::string>& rev() const { return rev_; }

 private:
  std::string root_;
  std::optional<std::string> rev_;
  std::vector<std::string> rels_;
  std::vector<store::IndexedFile> files_;
  std::vector<std::string> encoded_;
  std::vector<std::vector<std::uint32_t>> ids_;
  std::vector<store::PostingList> lists_;
};

// Whether the file at `path` holds exactly `want`; on failure says where
// they part instead of printing megabytes.
inline testing::AssertionResult holds(const std::string& path, const std::string& want) {
  const std::string got = testsupport::read_file(path);
  if (got == want) return testing::AssertionSuccess();
  const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  return testing::AssertionFailure() << path << ": " << got.size() << " bytes, want " << want.size()
                                     << ", first difference at byte " << (diff.first - got.begin());
}

// Names in `dir`, sorted.
inline std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

inline const std::vector<std::string> kIndexFiles = {"index.bin", "metadata.json", "postings.bin"};

// Runs `body` in a forked child whose exit status is its return value.
inline pid_t spawn(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

// The exit status of `pid`, or -1 if it did not exit normally.
inline int wait_for(pid_t pid) {
  int st = 0;
  if (::waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Holds children at a starting line until release() (or destruction).
class Barrier {
 public:
  Barrier() {
    if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Barrier() {
    release();
    if (fds_[0] >= 0) ::close(fds_[0]);
  }
  // In a child: blocks until the parent releases.
  void wait() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    char c;
    while (::read(fds_[0], &c, 1) < 0 && errno == EINTR) {
    }
  }
  void release() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2];
};

}  // namespace storetest
