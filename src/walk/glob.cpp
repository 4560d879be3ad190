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

namespace walk {
namespace {

enum class Tok : std::uint8_t {
  Literal,
  Any,
  ZeroOrMore,
  RecursivePrefix,
  RecursiveSuffix,
  RecursiveZeroOrMore,
  Class,
  Alternates
};

struct Token {
  Tok kind;
  char32_t c = 0;                                      // Literal
  bool negated = false;                                // Class
  std::vector<std::pair<char32_t, char32_t>> ranges;   // Class
  std::vector<std::vector<Token>> alts;                // Alternates
};
using Tokens = std::vector<Token>;

std::u32string decode(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = core::utf8_sequence_length(s, i);
    char32_t c = b;
    if (n == 2) c = ((b & 0x1f) << 6) | (s[i + 1] & 0x3f);
    if (n == 3) c = ((b & 0x0f) << 12) | ((s[i + 1] & 0x3f) << 6) | (s[i + 2] & 0x3f);
    if (n == 4) {
      c = ((b & 0x07) << 18) | ((s[i + 1] & 0x3f) << 12) | ((s[i + 2] & 0x3f) << 6) | (s[i + 3] & 0x3f);
    }
    out.push_back(c);
    i += n;
  }
  return out;
}

void encode(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

class Parser {
 public:
  explicit Parser(std::u32string chars) : chars_(std::move(chars)) { stack_.emplace_back(); }

  core::Result<Tokens> parse() {
    while (auto c = bump()) {
      core::Status st;
      switch (*c) {
        case '?': st = push({Tok::Any}); break;
        case '*': st = parse_star(); break;
        case '[': st = parse_class(); break;
        case '{':
          if (stack_.size() > 1) return core::fail("nested alternate groups are not allowed");
          stack_.emplace_back();
          break;
        case '}': st = pop_alternate(); break;
        case ',':
          if (stack_.size() <= 1) {
            st = push(literal(','));
          } else {
            stack_.emplace_back();
          }
          break;
        case '\\': {
          auto next = bump();
          if (!next) return core::fail("dangling '\\'");
          st = push(literal(*next));
          break;
        }
        default: st = push(literal(*c)); break;
      }
      if (!st) return std::unexpected(std::move(st.error()));
    }
    if (stack_.empty()) return core::fail("unopened alternate group; missing '{'");
    if (stack_.size() > 1) return core::fail("unclosed alternate group; missing '}'");
    return std::move(stack_.back());
  }

 private:
  static Token literal(char32_t c) {
    Token t{Tok::Literal};
    t.c = c;
    return t;
  }

  std::optional<char32_t> bump() {
    prev_ = cur_;
    cur_ = pos_ < chars_.size() ? std::optional<char32_t>(chars_[pos_++]) : std::nullopt;
    return cur_;
  }
  std::optional<char32_t> peek() const {
    return pos_ < chars_.size() ? std::optional<char32_t>(chars_[pos_]) : std::nullopt;
  }

  core::Status push(Token t) {
    if (stack_.empty()) return core::fail("unopened alternate group; missing '{'");
    stack_.back().push_back(std::move(t));
    return {};
  }

  core::Status pop_alternate() {
    Token t{Tok::Alternates};
    while (stack_.size() >= 2) {
      t.alts.push_back(std::move(stack_.back()));
      stack_.pop_back();
    }
    return push(std::move(t));
  }

  core::Status two_stars() {
    if (auto st = push({Tok::ZeroOrMore}); !st) return st;
    return push({Tok::ZeroOrMore});
  }

  core::Status parse_star() {
    const auto prev = prev_;
    if (peek() != U'*') return push({Tok::ZeroOrMore});
    bump();
    if (stack_.empty()) return core::fail("unopened alternate group; missing '{'");
    if (stack_.back().empty()) {
      if (peek() && *peek() != '/') return two_stars();
      auto st = push({Tok::RecursivePrefix});
      bump();
      return st;
    }
    if (prev != U'/') {
      if (stack_.size() <= 1 || (prev != U',' && prev != U'{')) return two_stars();
    }
    bool is_suffix;
    const auto next = peek();
    if (!next) {
      bump();
      is_suffix = true;
    } else if ((*next == ',' || *next == '}') && stack_.size() >= 2) {
      is_suffix = true;
    } else if (*next == '/') {
      bump();
      is_suffix = false;
    } else {
      return two_stars();
    }
    Token last = std::move(stack_.back().back());
    stack_.back().pop_back();
    if (last.kind == Tok::RecursivePrefix || last.kind == Tok::RecursiveSuffix) {
      return push(std::move(last));
    }
    return push({is_suffix ? Tok::RecursiveSuffix : Tok::RecursiveZeroOrMore});
  }

  core::Status parse_class() {
    Token t{Tok::Class};
    if (peek() == U'!' || peek() == U'^') {
      bump();
      t.negated = true;
    }
    bool first = true, in_range = false;
    auto extend = [&](char32_t c) -> core::Status {
      auto& r = t.ranges.back();
      r.second = c;
      if (r.second < r.first) return core::fail("invalid range; '{}' > '{}'", utf8(r.first), utf8(r.second));
      return {};
    };
    for (;;) {
      auto c = bump();
      if (!c) return core::fail("unclosed character class; missing ']'");
      if (*c == ']') {
        if (!first) break;
        t.ranges.emplace_back(']', ']');
      } else if (*c == '-') {
        if (first) {
          t.ranges.emplace_back('-', '-');
        } else if (in_range) {
          if (auto st = extend('-'); !st) return st;
          in_range = false;
        } else {
          in_range = true;
        }
      } else {
        if (in_range) {
          if (auto st = extend(*c); !st) return st;
        } else {
          t.ranges.emplace_back(*c, *c);
        }
        in_range = false;
      }
      first = false;
    }
    if (in_range) t.ranges.emplace_back('-', '-');
    return push(std::move(t));
  }

  static std::string utf8(char32_t c) {
    std::string s;
    encode(c, s);
    return s;
  }

  std::u32string chars_;
  std::size_t pos_ = 0;
  std::optional<char32_t> prev_, cur_;
  std::vector<Tokens> stack_;
};

// ---- automaton --------------------------------------------------------------

struct ByteSet {
  std::array<std::uint64_t, 4> w{};
  void add(unsigned b) { w[b >> 6] |= std::uint64_t{1} << (b & 63); }
  bool has(unsigned char b) const { return (w[b >> 6] >> (b & 63)) & 1; }
  void invert() {
    for (auto& x : w) x = ~x;
  }
  static ByteSet all_but(unsigned char b) {
    ByteSet s;
    s.invert();
    s.w[b >> 6] &= ~(std::uint64_t{1} << (b & 63));
    return s;
  }
  static ByteSet one(unsigned char b) {
    ByteSet s;
    s.add(b);
    return s;
  }
};

// A Thompson automaton simulated state-set by state-set: time linear in the
// path length whatever the glob.
class Nfa {
 public:
  enum Kind : std::uint8_t { Byte, Split, Match };
  struct State {
    Kind kind;
    std::int32_t out = -1, out1 = -1;
    ByteSet set;
  };

  // Fails only when a class's bytes form a reversed range (see class_set).
  static core::Result<Nfa> compile(const Tokens& tokens, bool literal_separator) {
    Nfa n;
    n.sep_ = literal_separator;
    const int match = n.add({Match});
    if (tokens.size() == 1 && tokens[0].kind == Tok::RecursivePrefix) {
      n.start_ = n.star(ByteSet::all_but('\n'), match);
      return n;
    }
    auto start = n.seq(tokens, match);
    if (!start) return std::unexpected(std::move(start.error()));
    n.start_ = *start;
    return n;
  }

  bool matches(std::string_view s) const {
    thread_local std::vector<std::int32_t> cur, next, stack;
    thread_local std::vector<std::uint32_t> mark;
    thread_local std::uint32_t gen = 0;
    if (mark.size() < states_.size()) mark.assign(states_.size(), 0);
    auto next_gen = [&] {
      if (++gen == 0) {  // marks from before the wrap would look current
        std::fill(mark.begin(), mark.end(), 0);
        gen = 1;
      }
    };
    cur.clear();
    next_gen();
    closure(start_, cur, stack, mark, gen);
    for (const char ch : s) {
      const auto b = static_cast<unsigned char>(ch);
      next.clear();
      next_gen();
      for (const auto i : cur) {
        const State& st = states_[i];
        if (st.kind == Byte && st.set.has(b)) closure(st.out, next, stack, mark, gen);
      }
      std::swap(cur, next);
      if (cur.empty()) return false;
    }
    return std::any_of(cur.begin(), cur.end(), [&](std::int32_t i) { return states_[i].kind == Match; });
  }

 private:
  int add(State s) {
    states_.push_back(s);
    return static_cast<int>(states_.size() - 1);
  }
  int byte(const ByteSet& set, int out) {
    State s{Byte};
    s.set = set;
    s.out = out;
    return add(s);
  }
  int split(int a, int b) {
    State s{Split};
    s.out = a;
    s.out1 = b;
    return add(s);
  }
  // set* then `next`.
  int star(const ByteSet& set, int next) {
    const int loop = split(-1, next);
    states_[loop].out = byte(set, loop);
    return loop;
  }
  ByteSet any() const { return sep_ ? ByteSet::all_but('/') : ByteSet::all_but('\n'); }

  core::Result<int> seq(const Tokens& toks, int next) {
    for (auto it = toks.rbegin(); it != toks.rend(); ++it) {
      auto r = token(*it, next);
      if (!r) return r;
      next = *r;
    }
    return next;
  }

  core::Result<int> token(const Token& t, int next) {
    const ByteSet dot = ByteSet::all_but('\n');
    switch (t.kind) {
      case Tok::Literal: {
        std::string bytes;
        encode(t.c, bytes);
        for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
          next = byte(ByteSet::one(static_cast<unsigned char>(*it)), next);
        }
        return next;
      }
      case Tok::Any: return byte(any(), next);
      case Tok::ZeroOrMore: return star(any(), next);
      case Tok::RecursivePrefix: {
        // (?:/?|.*/): nothing, or any run ending in "/".
        const int tail = star(dot, byte(ByteSet::one('/'), next));
        return split(next, tail);
      }
      case Tok::RecursiveSuffix: return byte(ByteSet::one('/'), star(dot, next));
      case Tok::RecursiveZeroOrMore: {
        const int tail = star(dot, byte(ByteSet::one('/'), next));
        return byte(ByteSet::one('/'), split(next, tail));
      }
      case Tok::Class: {
        auto set = class_set(t);
        if (!set) return std::unexpected(std::move(set.error()));
        return byte(*set, next);
      }
      case Tok::Alternates: {
        std::vector<int> starts;
        for (const auto& alt : t.alts) {
          if (empty_expression(alt)) continue;
          auto s = seq(alt, next);
          if (!s) return s;
          starts.push_back(*s);
        }
        if (starts.empty()) return next;
        int head = starts.back();
        for (std::size_t i = starts.size() - 1; i-- > 0;) head = split(starts[i], head);
        return head;
      }
    }
    return next;
  }

 public:
  // Alternatives that translate to nothing are dropped from a group.
  static bool empty_expression(const Tokens& toks) {
    return std::all_of(toks.begin(), toks.end(), [](const Token& t) {
      return t.kind == Tok::Alternates &&
             std::all_of(t.alts.begin(), t.alts.end(), [](const Tokens& a) { return empty_expression(a); });
    });
  }

 private:
  // A class works on bytes: a non-ASCII character stands for each of its
  // bytes, and a range between multi-byte characters joins the last byte of
  // one to the first byte of the other. A reversed byte range makes the whole
  // set fail to build, as it does in ripgrep.
  static core::Result<ByteSet> class_set(const Token& t) {
    ByteSet set;
    for (const auto& [lo, hi] : t.ranges) {
      std::string a, b;
      encode(lo, a);
      if (lo == hi) {
        for (const char ch : a) set.add(static_cast<unsigned char>(ch));
        continue;
      }
      encode(hi, b);
      for (std::size_t i = 0; i + 1 < a.size(); ++i) set.add(static_cast<unsigned char>(a[i]));
      const auto from = static_cast<unsigned char>(a.back()), to = static_cast<unsigned char>(b.front());
      if (from > to) return core::fail("invalid class range in compiled glob");
      for (unsigned x = from; x <= to; ++x) set.add(x);
      for (std::size_t i = 1; i < b.size(); ++i) set.add(static_cast<unsigned char>(b[i]));
    }
    if (t.negated) set.invert();
    return set;
  }

  void closure(std::int32_t s, std::vector<std::int32_t>& list, std::vector<std::int32_t>& stack,
               std::vector<std::uint32_t>& mark, std::uint32_t gen) const {
    stack.clear();
    stack.push_back(s);
    while (!stack.empty()) {
      const auto i = stack.back();
      stack.pop_back();
      if (mark[i] == gen) continue;
      mark[i] = gen;
      const State& st = states_[i];
      if (st.kind == Split) {
        stack.push_back(st.out1);
        stack.push_back(st.out);
      } else {
        list.push_back(i);
      }
    }
  }

  std::vector<State> states_;
  int start_ = 0;
  bool sep_ = false;
};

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
    encode(t->c, s);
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
        if (ok) encode(tk[i].c, ext);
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
      encode(t.c, run);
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
  std::optional<Nfa> nfa;  // for Automaton, and for LF paths of lf-sensitive plans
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
  if (!core::utf8_valid(glob)) return core::fail("glob is not valid UTF-8");
  auto tokens = Parser(decode(glob)).parse();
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
      auto nfa = Nfa::compile(tk, sep);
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
