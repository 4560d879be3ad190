// Glob compilation and glob sets.
//
// A glob is parsed into tokens: literal characters, `?`, `*`, the three `**`
// forms (a leading `**/`, a trailing `/**`, an inner `/**/`), classes and
// alternative groups. Their meaning is that of one regular expression over the
// path's bytes, anchored at both ends:
//
//   ?      [^/] (gitignore flavour)  or  any byte but LF
//   *      [^/]*                     or  (any byte but LF)*
//   **/    (?:/?|.*/)     /**  /.*     /**/  (?:/|/.*/)     ** alone  .*
//
// where `.` is any byte but LF. That is the meaning ripgrep's glob library
// gives them, and since ripgrep is our oracle, its parser is followed closely
// (including what it forgives: a stray `}` vanishes, an empty alternative is
// dropped, `**` that is not a whole component is a plain `*`).
//
// Matching many globs one by one is slow, so each glob gets the cheapest
// strategy that answers exactly like its expression:
//
//   literal       the whole path equals a text
//   basename      the last component equals a text        **/NAME
//   extension     the last component's extension          **/*.EXT, *.EXT
//   component     a directory component equals a text     **/NAME/**
//   prefix        the path starts with a text             lit*, lit/**
//   suffix        the path ends with a text               *lit, **/*lit, **/a/b
//   base prefix   the last component starts with a text   **/lit* (gitignore)
//   base suffix   the last component ends with a text     **/*lit (gitignore)
//   automaton     everything else, behind a check that the glob's longest
//                 literal run occurs in the path
//
// Two details keep the strategies exact. ripgrep's library takes a path that
// ends in "." to have no last component, so its basename, extension and
// required-extension strategies never match such a path; a glob whose last
// token is a literal "." and that it would serve that way therefore never
// matches, and we reproduce that. And `.` does not match LF, while the
// component and last-component strategies ignore LF, so a path containing an
// LF runs those globs through their automata instead.
#include "walk/glob.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/utf8.h"
#include "walk/glob_syntax.h"

namespace walk {
namespace {

using glob_syntax::Automaton;
using glob_syntax::Tok;
using glob_syntax::Token;
using glob_syntax::Tokens;

// ---- strategies -------------------------------------------------------------

enum class Strategy : std::uint8_t {
  Never,
  Literal,
  Basename,
  Extension,
  Component,
  Prefix,
  Suffix,           // path ends with the text
  ComponentSuffix,  // path equals the text or ends with "/" + text
  BasePrefix,
  BaseSuffix,
  Automaton,
};

bool all_literal(const Token* b, const Token* e, std::string* out, bool allow_slash = true) {
  if (b == e) return false;
  std::string s;
  for (const Token* t = b; t != e; ++t) {
    if (t->kind != Tok::Literal || (!allow_slash && t->c == '/')) return false;
    core::append_utf8(s, t->c);
  }
  *out = std::move(s);
  return true;
}

struct Plan {
  Strategy strategy;
  std::string text;
  // Strategies our set uses where ripgrep's library runs the expression:
  // exact only for paths without LF.
  bool lf_sensitive = false;
};

// Follows the order of ripgrep's library (basename literal, literal,
// extension, prefix, suffix, required extension, expression) so that the
// quirk about paths ending in "." comes out the same, then serves part of its
// expression cases with the component and last-component strategies.
Plan choose(const Tokens& tk, bool sep) {
  const Token* b = tk.data();
  const Token* e = b + tk.size();
  std::string lit;
  const bool rprefix = !tk.empty() && tk[0].kind == Tok::RecursivePrefix;
  const bool ends_in_dot = !tk.empty() && tk.back().kind == Tok::Literal && tk.back().c == '.';
  const Plan never{Strategy::Never, {}};

  // basename literal: **/ then literals without "/".
  if (rprefix && all_literal(b + 1, e, &lit, false)) {
    return ends_in_dot ? never : Plan{Strategy::Basename, lit};
  }
  if (all_literal(b, e, &lit)) return {Strategy::Literal, lit};
  // extension: [**/]*.EXT, EXT without "." or "/"; a bare *.EXT only when
  // `*` may cross "/".
  {
    const std::size_t s = rprefix ? 1 : 0;
    if (tk.size() >= s + 2 && tk[s].kind == Tok::ZeroOrMore && !(s == 0 && sep) &&
        tk[s + 1].kind == Tok::Literal && tk[s + 1].c == '.') {
      std::string ext = ".";
      bool ok = true;
      for (std::size_t i = s + 2; i < tk.size() && ok; ++i) {
        ok = tk[i].kind == Tok::Literal && tk[i].c != '.' && tk[i].c != '/';
        if (ok) core::append_utf8(ext, tk[i].c);
      }
      if (ok) return ends_in_dot ? never : Plan{Strategy::Extension, ext};
    }
  }
  // prefix: literals then `*` (crossing only), or literals then /**.
  if (!tk.empty()) {
    if (tk.back().kind == Tok::ZeroOrMore && !sep && all_literal(b, e - 1, &lit)) {
      return {Strategy::Prefix, lit};
    }
    if (tk.back().kind == Tok::RecursiveSuffix && (tk.size() == 1 || all_literal(b, e - 1, &lit))) {
      if (tk.size() == 1) lit.clear();
      return {Strategy::Prefix, lit + "/"};
    }
  }
  // suffix.
  if (rprefix && tk.size() >= 2 && tk[1].kind == Tok::Literal && all_literal(b + 1, e, &lit)) {
    return {Strategy::ComponentSuffix, lit};
  }
  {
    std::size_t s = rprefix ? 1 : 0;
    if (s < tk.size() && tk[s].kind == Tok::ZeroOrMore && !sep) {
      if (all_literal(b + s + 1, e, &lit)) return {Strategy::Suffix, lit};
    }
  }
  // required extension: the literal tail up to its last "." must be the
  // path's extension, which a path ending in "." does not have.
  bool required_ext = false;
  for (auto it = tk.rbegin(); it != tk.rend(); ++it) {
    if (it->kind != Tok::Literal || it->c == '/') break;
    if (it->c == '.') {
      required_ext = true;
      break;
    }
  }
  if (required_ext && ends_in_dot) return never;

  // Our own shapes, all within the expression cases above.
  if (rprefix && tk.size() >= 3 && tk.back().kind == Tok::RecursiveSuffix && all_literal(b + 1, e - 1, &lit, false)) {
    return {Strategy::Component, lit, true};
  }
  if (sep && rprefix && tk.size() >= 3) {
    if (tk.back().kind == Tok::ZeroOrMore && all_literal(b + 1, e - 1, &lit, false)) {
      return {Strategy::BasePrefix, lit, true};
    }
    if (tk[1].kind == Tok::ZeroOrMore && all_literal(b + 2, e, &lit, false)) {
      return {Strategy::BaseSuffix, lit, true};
    }
  }
  // Prefilter text: the longest run of top-level literals.
  std::string best, run;
  for (const auto& t : tk) {
    if (t.kind == Tok::Literal) {
      core::append_utf8(run, t.c);
    } else {
      run.clear();
    }
    if (run.size() > best.size()) best = run;
  }
  return {Strategy::Automaton, best};
}

// A frozen map from short texts (names, extensions, literal paths) to glob
// indices, probed once or more per path and component: open addressing, a
// cheap hash, and a mask of the key lengths present, which turns most probes
// away before any hashing.
class NameTable {
 public:
  void add(std::string_view key, std::uint32_t id) {
    pending_[std::string(key)].push_back(id);
    lengths_ |= bit(key.size());
  }

  void freeze() {
    std::size_t cap = 8;
    while (cap < pending_.size() * 2) cap *= 2;
    slots_.assign(cap, Slot{});
    for (auto& [k, ids] : pending_) {
      const std::uint64_t h = hash(k);
      std::size_t i = h & (cap - 1);
      while (slots_[i].used) i = (i + 1) & (cap - 1);
      slots_[i] = Slot{h, k, std::move(ids), true};
    }
    pending_.clear();
  }

  bool empty() const { return lengths_ == 0; }

  const std::vector<std::uint32_t>* find(std::string_view key) const {
    if (!(lengths_ & bit(key.size()))) return nullptr;
    const std::uint64_t h = hash(key);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask; slots_[i].used; i = (i + 1) & mask) {
      if (slots_[i].hash == h && slots_[i].key == key) return &slots_[i].ids;
    }
    return nullptr;
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::string key;
    std::vector<std::uint32_t> ids;
    bool used = false;
  };
  static std::uint64_t bit(std::size_t len) { return std::uint64_t{1} << std::min<std::size_t>(len, 63); }
  static std::uint64_t hash(std::string_view s) {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ s.size();
    const char* p = s.data();
    std::size_t n = s.size();
    for (; n >= 8; p += 8, n -= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      h = (h ^ w) * 0xbf58476d1ce4e5b9ULL;
      h ^= h >> 31;
    }
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * 0x94d049bb133111ebULL;
    return h ^ (h >> 29);
  }

  std::unordered_map<std::string, std::vector<std::uint32_t>> pending_;
  std::vector<Slot> slots_;
  std::uint64_t lengths_ = 0;
};

struct Compiled {
  Plan plan;
  std::optional<Automaton> nfa;  // for Automaton, and for LF paths of lf-sensitive plans
};

}  // namespace

// ---- the set ----------------------------------------------------------------

struct GlobSet::Impl {
  std::vector<Compiled> globs;
  NameTable literal, basename, extension, component;
  std::vector<std::pair<std::string, std::uint32_t>> prefix, suffix, component_suffix, base_prefix, base_suffix;
  std::vector<std::uint32_t> automata;       // prefiltered by plan.text
  std::vector<std::uint32_t> lf_sensitive;   // run as automata for LF paths

  template <class Emit>
  void each_match(std::string_view path, Emit&& emit) const;
};

template <class Emit>
void GlobSet::Impl::each_match(std::string_view path, Emit&& emit) const {
  // `emit` returns true to stop early.
  const std::size_t slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const bool has_lf = path.find('\n') != std::string_view::npos;
  auto emit_all = [&](const NameTable& t, std::string_view key) {
    const auto* ids = t.find(key);
    if (!ids) return false;
    for (auto i : *ids) {
      if (emit(i)) return true;
    }
    return false;
  };
  if (emit_all(literal, path)) return;
  if (emit_all(basename, base)) return;
  if (!extension.empty()) {
    const std::size_t dot = base.rfind('.');
    if (dot != std::string_view::npos && emit_all(extension, base.substr(dot))) return;
  }
  for (const auto& [text, i] : prefix) {
    if (path.starts_with(text) && emit(i)) return;
  }
  for (const auto& [text, i] : suffix) {
    if (path.ends_with(text) && emit(i)) return;
  }
  for (const auto& [text, i] : component_suffix) {
    if (path.ends_with(text) &&
        (path.size() == text.size() || path[path.size() - text.size() - 1] == '/') && emit(i)) {
      return;
    }
  }
  if (!has_lf) {
    if (!component.empty() && slash != std::string_view::npos) {
      std::size_t from = 0;
      while (from < slash + 1) {
        const std::size_t end = path.find('/', from);
        if (emit_all(component, path.substr(from, end - from))) return;
        from = end + 1;
      }
    }
    for (const auto& [text, i] : base_prefix) {
      if (base.starts_with(text) && emit(i)) return;
    }
    for (const auto& [text, i] : base_suffix) {
      if (base.ends_with(text) && emit(i)) return;
    }
  } else {
    for (auto i : lf_sensitive) {
      if (globs[i].nfa->matches(path) && emit(i)) return;
    }
  }
  for (auto i : automata) {
    const auto& g = globs[i];
    if (!g.plan.text.empty() && path.find(g.plan.text) == std::string_view::npos) continue;
    if (g.nfa->matches(path) && emit(i)) return;
  }
}

struct GlobSet::Builder::Impl {
  GlobOptions options;
  std::vector<Tokens> globs;
};

GlobSet::Builder::Builder(GlobOptions options) : impl_(std::make_unique<Impl>()) { impl_->options = options; }
GlobSet::Builder::~Builder() = default;
GlobSet::Builder::Builder(Builder&&) noexcept = default;
GlobSet::Builder& GlobSet::Builder::operator=(Builder&&) noexcept = default;
std::size_t GlobSet::Builder::size() const { return impl_->globs.size(); }

core::Status GlobSet::Builder::add(std::string_view glob) {
  auto tokens = glob_syntax::parse(glob);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  impl_->globs.push_back(std::move(*tokens));
  return {};
}

core::Result<GlobSet> GlobSet::Builder::build() && {
  auto set = std::make_shared<GlobSet::Impl>();
  const bool sep = impl_->options.literal_separator;
  for (std::size_t n = 0; n < impl_->globs.size(); ++n) {
    const Tokens& tk = impl_->globs[n];
    const auto i = static_cast<std::uint32_t>(n);
    Compiled c{choose(tk, sep)};
    if (c.plan.strategy == Strategy::Automaton || c.plan.lf_sensitive) {
      auto nfa = Automaton::compile(tk, sep);
      if (!nfa) return std::unexpected(std::move(nfa.error()));
      c.nfa = std::move(*nfa);
    }
    const std::string& text = c.plan.text;
    switch (c.plan.strategy) {
      case Strategy::Never: break;
      case Strategy::Literal: set->literal.add(text, i); break;
      case Strategy::Basename: set->basename.add(text, i); break;
      case Strategy::Extension: set->extension.add(text, i); break;
      case Strategy::Component: set->component.add(text, i); break;
      case Strategy::Prefix: set->prefix.emplace_back(text, i); break;
      case Strategy::Suffix: set->suffix.emplace_back(text, i); break;
      case Strategy::ComponentSuffix: set->component_suffix.emplace_back(text, i); break;
      case Strategy::BasePrefix: set->base_prefix.emplace_back(text, i); break;
      case Strategy::BaseSuffix: set->base_suffix.emplace_back(text, i); break;
      case Strategy::Automaton: set->automata.push_back(i); break;
    }
    if (c.plan.lf_sensitive) set->lf_sensitive.push_back(i);
    set->globs.push_back(std::move(c));
  }
  for (auto* t : {&set->literal, &set->basename, &set->extension, &set->component}) t->freeze();
  return GlobSet(std::move(set));
}

GlobSet::GlobSet() : impl_(std::make_shared<Impl>()) {}
GlobSet::GlobSet(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

bool GlobSet::empty() const { return impl_->globs.empty(); }
std::size_t GlobSet::size() const { return impl_->globs.size(); }

bool GlobSet::is_match(std::string_view path) const {
  bool found = false;
  impl_->each_match(path, [&](std::uint32_t) { return found = true; });
  return found;
}

void GlobSet::matches(std::string_view path, std::vector<std::uint32_t>& out) const {
  out.clear();
  impl_->each_match(path, [&](std::uint32_t i) {
    out.push_back(i);
    return false;
  });
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

bool GlobSet::matches_everything_below(std::string_view dir) const {
  if (impl_->component.empty() || dir.find('\n') != std::string_view::npos) return false;
  std::size_t from = 0;
  for (;;) {
    const std::size_t end = dir.find('/', from);
    if (impl_->component.find(dir.substr(from, end - from))) return true;
    if (end == std::string_view::npos) return false;
    from = end + 1;
  }
}

}  // namespace walk
