// `velgrep index`: build a complete index and save it, whatever is stored
// already: derived from the index of another commit of the same workspace
// when one serves, from scratch with --rebuild.
#include <fmt/format.h>

#include "core/file.h"
#include "core/pool.h"
#include "index/default_dir.h"
#include "index/search_index.h"
#include "main/handlers.h"

namespace handlers {

HandlerResult index_cmd(cli::IndexCmd cmd) {
  core::set_threads(cmd.threads);
  auto root = core::canonicalize(cmd.root);
  if (!root) return core::fail(std::move(root.error()));
  if (cmd.index) {
    if (auto st = idx::check_index_dir(*cmd.index); !st) return core::fail(std::move(st.error()));
  }
  const std::string dir = cmd.index ? *cmd.index : idx::SearchIndex::default_dir(*root);

  auto built = idx::build_and_save(*root, dir, cmd.rebuild, cmd.index ? idx::Placement::Given : idx::Placement::Default);
  if (!built) return core::fail(std::move(built.error()));
  const store::DiskLayout layout = store::DiskLayout::of(dir);

  const std::string first = fmt::format("indexed {} files (git {}) -> {}\n", built->files.size(),
                                        built->git_revision.value_or("none"), core::display_path(layout.dir));
  if (auto s = core::write_all(1, first); !s) return core::fail(std::move(s.error()));
  const double mib = static_cast<double>(layout.total_bytes()) / 1048576.0;
  const std::string second = fmt::format("  index.bin + postings.bin + metadata.json = {:.1f} MB\n", mib);
  if (auto s = core::write_all(1, second); !s) return core::fail(std::move(s.error()));
  return 0;
}

}  // namespace handlers
