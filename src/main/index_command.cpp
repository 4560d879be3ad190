// `velgrep index`: build a complete index from scratch and save it, whatever
// is stored already.
#include <fmt/format.h>

#include "core/file.h"
#include "index/search_index.h"
#include "main/handlers.h"

namespace handlers {

HandlerResult index_cmd(cli::IndexCmd cmd) {
  auto root = core::canonicalize(cmd.root);
  if (!root) return core::fail(std::move(root.error()));
  const std::string dir = cmd.index ? *cmd.index : idx::SearchIndex::default_dir(*root);

  auto built = idx::SearchIndex::build(*root);
  if (!built) return core::fail(std::move(built.error()));
  auto layout = built->write(dir);
  if (!layout) return core::fail(std::move(layout.error()));

  const std::string first = fmt::format("indexed {} files (git {}) -> {}\n", built->files.size(),
                                        built->git_revision.value_or("none"), core::display_path(layout->dir));
  if (auto s = core::write_all(1, first); !s) return core::fail(std::move(s.error()));
  const double mib = static_cast<double>(layout->total_bytes()) / 1048576.0;
  const std::string second = fmt::format("  index.bin + postings.bin + metadata.json = {:.1f} MB\n", mib);
  if (auto s = core::write_all(1, second); !s) return core::fail(std::move(s.error()));
  return 0;
}

}  // namespace handlers
