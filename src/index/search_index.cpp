#include "index/search_index.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <limits>

#include "core/file.h"
#include "git/git.h"
#include "index/default_dir.h"
#include "index/contents.h"
#include "walk/content.h"

namespace idx {

// ---- PostingStore ----------------------------------------------------------

std::optional<std::uint32_t> PostingStore::count_of(Trigram t) const {
  if (const Owned* o = std::get_if<Owned>(&repr_)) {
    if (o->lists.empty()) return std::nullopt;
    const auto& l = o->lists[trigram::slot_of(t)];
    if (l.count == 0) return std::nullopt;
    return l.count;
  }
  const auto& m = std::get<Mapped>(repr_);
  const auto e = store::find_entry(m.index_bin.bytes(), t);
  if (!e) return std::nullopt;
  return e->count;
}

void PostingStore::ids_of(Trigram t, std::vector<std::uint32_t>& out) const {
  if (const Owned* o = std::get_if<Owned>(&repr_)) {
    if (o->lists.empty()) return;
    const auto& l = o->lists[trigram::slot_of(t)];
    if (l.count == 0) return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(l.encoded.data());
    // The in-memory list is laid out like postings.bin's payload, so the same
    // bounds-checked decoder reads it (offset 0 counts from after a header).
    std::vector<std::uint8_t> framed(store::kPostingsHeaderSize + l.encoded.size());
    std::copy(bytes, bytes + l.encoded.size(), framed.begin() + store::kPostingsHeaderSize);
    store::decode_postings(framed, l.count, 0, out);
    return;
  }
  const auto& m = std::get<Mapped>(repr_);
  const auto list = store::find_list(m.index_bin.bytes(), t, m.payload_size);
  if (!list) return;
  if ((m.links && !m.links->postings_intact(list->offset, list->end)) ||
      !store::decode_list(m.postings_bin.bytes(), *list, m.id_limit, out)) {
    m.damaged->store(true, std::memory_order_relaxed);
  }
}

bool PostingStore::verified() const {
  const Mapped* m = std::get_if<Mapped>(&repr_);
  return m && m->links;
}

bool PostingStore::damaged() const {
  const Mapped* m = std::get_if<Mapped>(&repr_);
  return m && m->damaged->load(std::memory_order_relaxed);
}

bool PostingStore::record_intact(std::uint32_t id) const {
  const Mapped* m = std::get_if<Mapped>(&repr_);
  if (!m || !m->links || m->links->record_intact(id)) return true;
  m->damaged->store(true, std::memory_order_relaxed);
  return false;
}

bool PostingStore::all_intact() const {
  const Mapped* m = std::get_if<Mapped>(&repr_);
  if (!m) return true;
  if (m->links ? !m->links->all_intact() : !every_list_decodes(*m)) m->damaged->store(true, std::memory_order_relaxed);
  return !m->damaged->load(std::memory_order_relaxed);
}

bool PostingStore::every_list_decodes(const Mapped& m) {
  const auto index = m.index_bin.bytes();
  const std::uint64_t n = store::entry_count(index);
  std::vector<std::uint32_t> ids;
  for (std::uint64_t i = 0; i < n; ++i) {
    const auto list = store::list_at(index, i, m.payload_size);
    ids.clear();
    if (!list || !store::decode_list(m.postings_bin.bytes(), *list, m.id_limit, ids)) return false;
  }
  return true;
}

store::PostingCursor PostingStore::cursor_of(Trigram t) const {
  if (const Owned* o = std::get_if<Owned>(&repr_)) {
    if (o->lists.empty()) return {};
    const auto& l = o->lists[trigram::slot_of(t)];
    return store::PostingCursor({reinterpret_cast<const std::uint8_t*>(l.encoded.data()), l.encoded.size()}, l.count);
  }
  const auto& m = std::get<Mapped>(repr_);
  const auto list = store::find_list(m.index_bin.bytes(), t, m.payload_size);
  if (!list) return {};
  // A cursor stops early on damage without saying so, so the list is proven
  // first: by its hashes (a small part of reading it in place), or, without
  // them, by decoding it strictly once.
  bool intact;
  if (m.links) {
    intact = m.links->postings_intact(list->offset, list->end);
  } else {
    std::vector<std::uint32_t> ids;
    intact = store::decode_list(m.postings_bin.bytes(), *list, m.id_limit, ids);
  }
  if (!intact) {
    m.damaged->store(true, std::memory_order_relaxed);
    return {};
  }
  return store::PostingCursor::in_file(m.postings_bin.bytes(), list->count, list->offset);
}

std::vector<std::uint32_t> PostingStore::ids_of(Trigram t) const {
  std::vector<std::uint32_t> out;
  ids_of(t, out);
  return out;
}

std::uint64_t PostingStore::trigram_count() const {
  if (const Owned* o = std::get_if<Owned>(&repr_)) return o->trigrams;
  return store::entry_count(std::get<Mapped>(repr_).index_bin.bytes());
}

// ---- build, load, write ----------------------------------------------------

core::Result<SearchIndex> SearchIndex::build(const std::string& root) {
  auto sources = walk::collect_sources(root, root);
  if (!sources) return core::fail(std::move(sources.error()));

  SearchIndex ix;
  // Every walked file gets an id and a record, whether or not it can be read.
  ix.files.reserve(sources->size());
  for (const walk::SourceFile& src : *sources) ix.append_file(src.rel, src.mtime_ms, src.size);
  PostingStore::Owned postings = index_contents(*sources, core::pool());

  ix.root = core::display_path(root);
  // Probed after the files are read: the revision is HEAD at the end of the build.
  if (auto info = git::probe(root)) ix.git_revision = info->head;
  ix.postings_ = PostingStore(std::move(postings));
  return ix;
}

namespace {

// A writer renames its three new files into place one after another, so a
// reader that opens them in between can get files of two generations, whose
// ids and offsets do not fit together: lookups would then name wrong files or
// none, and answers would lose lines. So after reading, a load checks that no
// writer is renaming (install_in_progress) and then that each path still
// names the file it read. Together these prove one generation: a writer
// renaming at the check is seen; one that finished renaming before it
// renamed each file either before it was read (the new file was read) or
// after (the path no longer names it). Checking the paths first would miss a
// writer that renames the later files and finishes in between. A load that
// fails the check is repeated; renaming takes microseconds.
bool one_generation(const store::DiskLayout& layout, const store::FileIdentity (&read)[3]) {
  if (store::install_in_progress(layout.dir)) return false;
  const std::string* paths[3] = {&layout.metadata_path, &layout.index_path, &layout.postings_path};
  for (int i = 0; i < 3; ++i) {
    struct stat st;
    if (::stat(paths[i]->c_str(), &st) != 0) return false;
    if (store::FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)} != read[i]) {
      return false;
    }
  }
  return true;
}

void pause_before_reload() {
  struct timespec left = {0, std::chrono::nanoseconds(store::kLockPause).count()};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

core::Result<SearchIndex> SearchIndex::load(const std::string& dir) {
  const store::DiskLayout layout = store::DiskLayout::of(dir);
  store::FileIdentity read[3];
  bool identified = false;  // all three files opened: `read` names them
  auto load_once = [&]() -> core::Result<SearchIndex> {
    for (const std::string* p : {&layout.index_path, &layout.postings_path, &layout.metadata_path}) {
      struct stat st;
      if (::stat(p->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return core::fail("index missing under {}", core::display_path(dir));
      }
    }
    auto meta = store::read_metadata(layout.metadata_path, /*lazy=*/true);
    if (!meta) return core::fail(std::move(meta.error()));

    auto index_bin = store::MappedFile::map(layout.index_path);
    if (!index_bin) return core::fail(std::move(index_bin.error()));
    auto postings_bin = store::MappedFile::map(layout.postings_path);
    if (!postings_bin) return core::fail(std::move(postings_bin.error()));
    read[0] = meta->source;
    read[1] = index_bin->identity();
    read[2] = postings_bin->identity();
    identified = true;
    if (auto s = store::validate_index(index_bin->bytes()); !s) return core::fail(std::move(s.error()));
    if (auto s = store::validate_postings(postings_bin->bytes()); !s) return core::fail(std::move(s.error()));
    PostingStore::Mapped mapped;
    if (meta->linkage || meta->altered) {
      auto links = store::LinkCheck::verify(*meta, index_bin->bytes(), postings_bin->bytes());
      if (!links) {
        return core::fail(std::move(links.error()).context(fmt::format("index under {} is damaged", core::display_path(dir))));
      }
      mapped.payload_size = links->payload_size();
      mapped.links = std::make_unique<store::LinkCheck>(std::move(*links));
    } else {
      mapped.payload_size = postings_bin->bytes().size() - store::kPostingsHeaderSize;
    }
    const std::size_t records = meta->lazy ? meta->layout.records : meta->files.size();
    if (records > std::numeric_limits<std::uint32_t>::max() || meta->text.size() > std::numeric_limits<std::uint32_t>::max()) {
      return core::fail("index under {} lists too many files", core::display_path(dir));
    }
    mapped.id_limit = static_cast<std::uint32_t>(records);

    SearchIndex ix;
    ix.root = std::move(meta->root);
    // A lazy text was proven ours (its head, and the tables that guard each
    // group of records) by the link checks above.
    ix.files = meta->lazy ? FileTable::lazy(meta->text, std::move(meta->layout), mapped.links.get(), mapped.damaged.get())
                          : FileTable(std::move(meta->files));
    ix.git_revision = std::move(meta->git_revision);
    ix.arena_ = std::move(meta->arena);
    ix.metadata_ = std::move(meta->mapping);
    mapped.index_bin = std::move(*index_bin);
    mapped.postings_bin = std::move(*postings_bin);
    ix.postings_ = PostingStore(std::move(mapped));
    return ix;
  };
  for (int attempt = 1;; ++attempt) {
    identified = false;
    auto ix = load_once();
    // A load that failed on files a writer was replacing meanwhile is
    // repeated too: the failure may be the mix, not the index.
    if ((!ix && !identified) || one_generation(layout, read)) return ix;
    if (attempt == store::kLockAttempts) {
      return core::fail("index under {} kept changing while it was read", core::display_path(dir));
    }
    pause_before_reload();
  }
}

std::string SearchIndex::default_dir(const std::string& root) { return idx::default_dir(root); }

core::Result<store::DiskLayout> SearchIndex::write(const std::string& dir) const {
  const PostingStore::Owned* owned = postings_.owned();
  if (!owned) return core::fail("refusing to rewrite a disk index from itself");
  if (auto st = prepare_local_dir(root, dir); !st) return core::fail(std::move(st.error()));
  std::vector<store::PostingList> lists;
  lists.reserve(owned->trigrams);
  for (std::uint32_t slot = 0; slot < owned->lists.size(); ++slot) {
    const auto& l = owned->lists[slot];
    if (l.count) lists.push_back({trigram::trigram_of(slot), l.count, l.encoded});
  }
  return store::write(dir, root, git_revision, files.all(), lists);
}

bool SearchIndex::records_intact() const {
  for (std::size_t i = 0; i < files.size(); i += store::kRecordsPerGroup) {
    if (!record_intact(static_cast<std::uint32_t>(i))) return false;
  }
  return true;
}

std::uint32_t SearchIndex::append_file(std::string_view rel, std::uint64_t mtime_ms, std::uint64_t size) {
  const auto id = static_cast<std::uint32_t>(files.size());
  const std::string_view stored = arena_.store(rel);
  files.push_back({stored, mtime_ms, size});
  if (hidden_.size() == id) hidden_.push_back(0);  // else it is grown when a file is first hidden
  if (by_rel_built_) by_rel_.emplace(stored, id);
  return id;
}

}  // namespace idx
