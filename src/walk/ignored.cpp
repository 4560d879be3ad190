// The ignored-path check: the walk's two filters applied to given paths
// without walking. Going down from the root to each path, every directory on
// the way is judged once (as a directory, by the rules in force above it) and
// its ignore files are read once, however many paths lie below it.
#include <sys/stat.h>

#include <map>
#include <memory>

#include "core/file.h"
#include "walk/rules.h"
#include "walk/walk.h"

namespace walk {

core::Result<std::unordered_set<std::string>> ignored_paths(const std::string& root,
                                                            const std::vector<std::string>& paths) {
  auto excluded = extra_ignore_set();
  if (!excluded) return std::unexpected(std::move(excluded.error()));
  std::unordered_set<std::string> out;
  if (paths.empty()) return out;

  WalkConfig config;
  config.start = root;
  config = configure_walk(std::move(config));
  std::vector<core::Error> errors;
  std::optional<IgnoreRules> rules;  // built at the first path that needs them

  struct Dir {
    std::unique_ptr<IgnoreDir> rules;
    bool excluded = false;
  };
  std::map<std::string, Dir, std::less<>> dirs;

  auto fail_for = [&](const std::string& p) {
    core::Error e = std::move(errors.front());
    return core::fail(std::move(e).context("matching ignore rules for " + p));
  };

  for (const std::string& p : paths) {
    if (out.contains(p)) continue;
    if (excluded->is_match(p)) {
      out.insert(p);
      continue;
    }
    struct stat st;
    const bool is_dir = ::stat(core::join_path(root, p).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (p.starts_with('/')) continue;

    if (!rules) {
      rules.emplace(IgnoreRules::open(config, root, &errors));
      if (!errors.empty()) return fail_for(p);
    }
    // Components without empty and "." ones, as a path library sees them.
    std::vector<std::string_view> parts = core::split_path(p);
    std::erase_if(parts, [](std::string_view c) { return c.empty() || c == "."; });
    if (parts.empty()) continue;

    const IgnoreDir* here = &rules->start();
    bool gone = false;
    std::string rel;
    for (std::size_t i = 0; i + 1 < parts.size() && !gone; ++i) {
      if (!rel.empty()) rel += '/';
      rel.append(parts[i]);
      auto it = dirs.find(rel);
      if (it == dirs.end()) {
        Dir d;
        d.excluded = rules->judge(*here, rel, true) == Verdict::Ignore;
        // Below an excluded directory nothing counts: the walk never enters it.
        if (!d.excluded) {
          d.rules = rules->enter(*here, core::join_path(root, rel), rel, -1, nullptr, &errors);
          if (!errors.empty()) return fail_for(p);
        }
        it = dirs.emplace(rel, std::move(d)).first;
      }
      gone = it->second.excluded;
      if (!gone) here = it->second.rules.get();
    }
    if (!rel.empty()) rel += '/';
    rel.append(parts.back());
    if (gone || rules->judge(*here, rel, is_dir) == Verdict::Ignore) out.insert(p);
  }
  return out;
}

}  // namespace walk
