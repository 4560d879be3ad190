// Shared by the walk tests: private HOME and XDG directories (so the user's
// git configuration plays no part), ripgrep as the oracle, small workspaces.
#pragma once

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "core/file.h"
#include "support/process.h"
#include "walk/walk.h"

namespace walktest {

// Points HOME and XDG_CONFIG_HOME at fresh directories for its lifetime.
class PrivateHome {
 public:
  PrivateHome() {
    save("HOME");
    save("XDG_CONFIG_HOME");
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home() + "/.config").c_str(), 1);
  }
  ~PrivateHome() {
    for (const auto& [k, v] : saved_) {
      if (v.second) {
        ::setenv(k.c_str(), v.first.c_str(), 1);
      } else {
        ::unsetenv(k.c_str());
      }
    }
  }
  std::string home() const { return *core::canonicalize(dir_.path()); }

 private:
  void save(const char* k) {
    const char* v = std::getenv(k);
    saved_.push_back({k, {v ? v : "", v != nullptr}});
  }
  testsupport::TempDir dir_;
  std::vector<std::pair<std::string, std::pair<std::string, bool>>> saved_;
};

// `rg --files --hidden` with the exclusion globs, run in `root` as the host
// runs it, with this process's HOME and XDG_CONFIG_HOME.
inline std::set<std::string> rg_files(const std::string& root) {
  std::vector<std::string> argv = {"rg", "--files", "--hidden", "--no-messages"};
  for (const auto g : walk::kExclusionGlobs) {
    argv.push_back("-g");
    argv.push_back("!" + std::string(g));
  }
  testsupport::RunOptions o;
  o.cwd = root;
  o.env["RIPGREP_CONFIG_PATH"] = std::nullopt;
  const auto r = testsupport::run_process(argv, o);
  std::set<std::string> out;
  std::size_t from = 0;
  while (from < r.out.size()) {
    const std::size_t nl = r.out.find('\n', from);
    out.insert(r.out.substr(from, nl - from));
    from = nl + 1;
  }
  return out;
}

inline std::vector<std::string> rels(const std::vector<walk::SourceFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.rel);
  return out;
}

}  // namespace walktest
