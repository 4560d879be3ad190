// Reading ignore files the way ripgrep does, which differs from git in small
// ways that decide which files get listed: trailing white space is trimmed
// unless escaped as "\ " (all Unicode white space, not just spaces); "\!" and
// "\#" escape a leading "!" or "#"; a pattern without "/" (after dropping one
// leading and one trailing "/") matches at any depth; one ending in "/**"
// matches only below its directory; braces work; an invalid line is dropped
// and reported, and reading stops at the first line that is not UTF-8.
#include "walk/gitignore.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/file.h"
#include "core/utf8.h"

namespace walk {
namespace {

constexpr std::uint8_t kWhitelist = 1, kDirOnly = 2;

// Length of the Unicode White_Space character at s[i], or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b == ' ' || (b >= '\t' && b <= '\r')) return 1;
  if (b < 0x80) return 0;
  const core::Utf8Char ch = core::decode_utf8_at(s, i);
  const char32_t c = ch.valid ? ch.value : 0;
  const std::size_t n = ch.length;
  const bool space = c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
                     c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
  return space ? n : 0;
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (const std::size_t n = space_at(s, i)) {
      i += n;
      continue;
    }
    i += core::decode_utf8_at(s, i).length;
    end = i;
  }
  return s.substr(0, end);
}

std::string home_dir() {
  if (const char* h = std::getenv("HOME")) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}
bool have_home() { return std::getenv("HOME") || ::getpwuid(::getuid()); }

// The value of the first line reading `excludesfile = VALUE` (any section, key
// case-insensitive, VALUE verbatim to the end of its line), as ripgrep finds
// it: with the pattern (?im)^\s*excludesfile\s*=\s*(.+)\s*$ over the raw
// text, whose \s also crosses line ends.
std::optional<std::string> parse_excludes_file(std::string_view data) {
  auto skip_ws = [&](std::size_t i) {
    while (i < data.size()) {
      const std::size_t n = space_at(data, i);
      if (!n) break;
      i += n;
    }
    return i;
  };
  static constexpr std::string_view key = "excludesfile";
  for (std::size_t line = 0; line <= data.size();) {
    std::size_t i = skip_ws(line);
    bool ok = true;
    for (const char k : key) {
      if (i < data.size() && (data[i] | 0x20) == k) {
        ++i;
      } else if (k == 's' && data.substr(i, 2) == "\xc5\xbf") {  // U+017F folds to s
        i += 2;
      } else {
        ok = false;
        break;
      }
    }
    if (ok) {
      i = skip_ws(i);
      ok = i < data.size() && data[i] == '=';
    }
    if (ok) {
      const std::size_t ws_from = i + 1;
      std::size_t v = skip_ws(ws_from);
      std::size_t v_end;
      if (v < data.size()) {
        v_end = data.find('\n', v);
        if (v_end == std::string_view::npos) v_end = data.size();
      } else {
        // Only white space follows: the pattern gives back characters until
        // the value can take the last one that is not a line end.
        v_end = v;
        std::size_t last = std::string_view::npos;
        for (std::size_t j = ws_from; j < v;) {
          const std::size_t n = space_at(data, j);
          if (data[j] != '\n') last = j;
          j += n;
        }
        if (last == std::string_view::npos) {
          ok = false;
        } else {
          v = last;
          v_end = last + space_at(data, last);
        }
      }
      if (ok) {
        const std::string_view value = data.substr(v, v_end - v);
        if (core::utf8_valid(value)) return std::string(value);
      }
    }
    const std::size_t nl = data.find('\n', line);
    if (nl == std::string_view::npos) break;
    line = nl + 1;
  }
  return std::nullopt;
}

std::optional<std::string> excludes_from(const std::string& config_path, const std::string& base_dir) {
  auto text = core::read_file(config_path);
  if (!text) return std::nullopt;
  auto value = parse_excludes_file(*text);
  if (!value) return std::nullopt;
  // Every "~" becomes the home directory, wherever it stands.
  std::string path;
  const std::string home = home_dir();
  for (const char c : *value) {
    if (c == '~') {
      path += home;
    } else {
      path += c;
    }
  }
  if (!path.empty() && path[0] != '/') path = core::join_path(base_dir, path);
  return path;
}

}  // namespace

core::Status Gitignore::Builder::add_line(std::string_view line) {
  if (line.starts_with('#')) return {};
  if (!line.ends_with("\\ ")) line = trim_end(line);
  if (line.empty()) return {};
  std::uint8_t flags = 0;
  bool anchored = false;
  if (line.starts_with("\\!") || line.starts_with("\\#")) {
    line.remove_prefix(1);
  } else {
    if (line.starts_with('!')) {
      flags |= kWhitelist;
      line.remove_prefix(1);
    }
    if (line.starts_with('/')) {
      line.remove_prefix(1);
      anchored = true;
    }
  }
  if (line.ends_with('/')) {
    flags |= kDirOnly;
    line.remove_suffix(1);
  }
  std::string glob(line);
  if (!anchored && glob.find('/') == std::string::npos && !glob.starts_with("**/") && glob != "**") {
    glob = "**/" + glob;
  }
  if (glob.ends_with("/**")) glob += "/*";
  if (auto st = globs_.add(glob); !st) return st;
  flags_.push_back(flags);
  return {};
}

core::Result<Gitignore> Gitignore::Builder::build() && {
  Gitignore g;
  auto set = std::move(globs_).build();
  if (!set) return std::unexpected(std::move(set.error()));
  g.set_ = std::move(*set);
  g.flags_ = std::move(flags_);
  for (const auto f : g.flags_) g.whitelists_ += (f & kWhitelist) != 0;
  return g;
}

Gitignore Gitignore::parse(std::string_view text, std::string_view name, std::vector<core::Error>* errors) {
  Builder b;
  std::size_t lineno = 0;
  auto report = [&](const core::Error& e) {
    if (errors) errors->push_back(core::Error(fmt::format("{}: line {}: {}", name, lineno, e.message())));
  };
  while (!text.empty()) {
    ++lineno;
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!core::utf8_valid(line)) {
      report(core::Error("stream did not contain valid UTF-8"));
      break;
    }
    if (auto st = b.add_line(line); !st) report(st.error());
  }
  auto g = std::move(b).build();
  if (!g) {
    // One glob that cannot be compiled costs the whole file its rules, as in
    // ripgrep.
    if (errors) errors->push_back(core::Error(fmt::format("{}: {}", name, g.error().message())));
    return {};
  }
  return std::move(*g);
}

Gitignore Gitignore::load(int dirfd, const std::string& path, std::string_view name,
                          std::vector<core::Error>* errors) {
  const int fd = ::openat(dirfd >= 0 ? dirfd : AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT && errno != ENOTDIR && errors) {
      errors->push_back(core::Error::from_errno(errno).context(fmt::format("reading {}", core::display_path(name))));
    }
    return {};
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return {};
  }
  auto text = core::read_fd(fd);
  ::close(fd);
  if (!text) {
    if (errors) errors->push_back(std::move(text.error()).context(fmt::format("reading {}", core::display_path(name))));
    return {};
  }
  return parse(*text, core::display_path(name), errors);
}

Verdict Gitignore::matched(std::string_view rel, bool is_dir) const {
  if (flags_.empty()) return Verdict::None;
  thread_local std::vector<std::uint32_t> hits;
  set_.matches(rel, hits);
  for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
    const std::uint8_t f = flags_[*it];
    if ((f & kDirOnly) && !is_dir) continue;
    return (f & kWhitelist) ? Verdict::Whitelist : Verdict::Ignore;
  }
  return Verdict::None;
}

std::optional<std::string> global_excludes_path(const std::string& base_dir) {
  if (!have_home()) return std::nullopt;
  const std::string home = home_dir();
  if (auto p = excludes_from(core::join_path(home, ".gitconfig"), base_dir)) return p;
  const char* xdg_env = std::getenv("XDG_CONFIG_HOME");
  const std::string xdg = xdg_env && *xdg_env ? std::string(xdg_env) : core::join_path(home, ".config");
  if (auto p = excludes_from(core::join_path(xdg, "git/config"), base_dir)) return p;
  return core::join_path(xdg, "git/ignore");
}

}  // namespace walk
