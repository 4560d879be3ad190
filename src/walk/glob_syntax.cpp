/*
 * Turns a glob into tokens in one left-to-right pass, then builds the tokens into a byte automaton
 * and runs paths through it. The glob is decoded to code points first, so the parser sees whole
 * characters while the automaton sees UTF-8 bytes. States are built from the last token back to
 * the first, because each one is given the index of its successor when it is made. A finished
 * automaton is immutable and held by a const shared pointer, while the scratch lists of a match
 * belong to the running thread.
 */
#include "walk/glob_syntax.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/utf8.h"

namespace walk::glob_syntax {
namespace {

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
          // A comma separates only inside a group. In "a,b" it is an ordinary character, in
          // "{a,b}" it opens the next sequence on the stack.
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
    // Every sequence above the bottom one belongs to a group that no '}' has folded back.
    if (stack_.size() > 1) return core::fail("unclosed alternate group; missing '}'");
    return std::move(stack_.back());
  }

 private:
  static Token literal(char32_t c) {
    Token t{Tok::Literal};
    t.c = c;
    return t;
  }

  // Shifts the one-character history even at the end of input, so prev_ is the character before
  // the one just returned. parse_star has to read prev_ before it bumps again.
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

  // Folds every sequence above the bottom one into a single token, which then joins the bottom
  // sequence. They are popped last first, so "{a,b}" stores b before a; the order has no effect on
  // what matches.
  core::Status pop_alternate() {
    Token t{Tok::Alternates};
    while (stack_.size() >= 2) {
      t.alts.push_back(std::move(stack_.back()));
      stack_.pop_back();
    }
    return push(std::move(t));
  }

  // A "**" that is not a whole component is two plain stars, which match just what one does and
  // obey the separator option like one.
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
      // The ',' or '}' is only peeked at, since the main loop must still see it to end the
      // alternative.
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

  // Collects ranges as code point pairs. A single character is stored as a range onto itself, and
  // a later "-x" widens the last pair: "[a-c]" first stores (a,a), then makes it (a,c). A
  // backslash has no special meaning here.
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
        // A ']' right after the opening or the negation sign is a member, so "[]a]" holds ']' and
        // 'a'.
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
    // A '-' just before the closing bracket has no upper end and counts as itself: "[a-]" holds
    // 'a' and '-'.
    if (in_range) t.ranges.emplace_back('-', '-');
    return push(std::move(t));
  }

  static std::string utf8(char32_t c) {
    std::string s;
    core::append_utf8(s, c);
    return s;
  }

  std::u32string chars_;
  std::size_t pos_ = 0;
  std::optional<char32_t> prev_, cur_;
  // The bottom entry is the top-level sequence; entries above it are the alternatives of the open
  // group, the current one last.
  std::vector<Tokens> stack_;
};

// ---- automaton --------------------------------------------------------------

struct ByteSet {
  // One bit per byte value: the top two bits pick the word, the low six the bit. 'a' is 97, so it
  // sits in word 1 at bit 33.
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

}  // namespace

// States refer to each other by index, not pointer, because the vector holding them moves as it
// grows.
class Automaton::Nfa {
 public:
  enum Kind : std::uint8_t { Byte, Split, Match };
  struct State {
    Kind kind;
    // Byte uses out alone, Split uses both, Match neither.
    std::int32_t out = -1, out1 = -1;
    ByteSet set;
  };

  // Fails only when a class's bytes form a reversed range (see class_set).
  static core::Result<Nfa> compile(const Tokens& tokens, bool literal_separator) {
    Nfa n;
    n.sep_ = literal_separator;
    const int match = n.add({Match});
    // A lone "**" matches any path without a newline. Built as an ordinary prefix it would accept
    // only the empty path or one ending in "/".
    if (tokens.size() == 1 && tokens[0].kind == Tok::RecursivePrefix) {
      n.start_ = n.star(ByteSet::all_but('\n'), match);
      return n;
    }
    auto start = n.seq(tokens, match);
    if (!start) return std::unexpected(std::move(start.error()));
    n.start_ = *start;
    return n;
  }

  // Holds all states reachable after the bytes read so far and advances them together, so nothing
  // is retried. The start state is entered once, before the first byte, which anchors the front.
  bool matches(std::string_view s) const {
    thread_local std::vector<std::int32_t> cur, next, stack;
    // A state is in the current list when its mark equals gen. Raising gen empties the set without
    // touching the vector, and keeps marks left by other automata on this thread from counting.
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
        // Match states have no way onward and drop out here, so only a match reached at the very
        // last byte counts.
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
    // The right side is evaluated first, so states_ has finished growing before the reference on
    // the left is taken.
    states_[loop].out = byte(set, loop);
    return loop;
  }
  // With sep_ set only "/" is refused, and a newline is accepted; otherwise it is the other way
  // round.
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
    // The recursive tokens use this set whatever sep_ says, which is how "**" crosses "/" in both
    // flavours.
    const ByteSet dot = ByteSet::all_but('\n');
    switch (t.kind) {
      case Tok::Literal: {
        std::string bytes;
        core::append_utf8(bytes, t.c);
        // Bytes are chained in reverse so that the first is entered first: for U+00E9 the state
        // for A9 is made before the one for C3.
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
          // An empty alternative adds no branch, so "{a,}" matches only "a". When all of them are
          // empty, the group as a whole matches the empty string.
          if (empty_expression(alt)) continue;
          auto s = seq(alt, next);
          if (!s) return s;
          starts.push_back(*s);
        }
        if (starts.empty()) return next;
        int head = starts.back();
        // Chains the branches with splits from the back: three starts give split(s0, split(s1,
        // s2)). Each branch runs on to the same next state.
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
      core::append_utf8(a, lo);
      if (lo == hi) {
        for (const char ch : a) set.add(static_cast<unsigned char>(ch));
        continue;
      }
      core::append_utf8(b, hi);
      // For U+00E9 to U+00FC, bytes C3 A9 and C3 BC, this adds C3, then A9 through C3, then BC.
      for (std::size_t i = 0; i + 1 < a.size(); ++i) set.add(static_cast<unsigned char>(a[i]));
      const auto from = static_cast<unsigned char>(a.back()), to = static_cast<unsigned char>(b.front());
      if (from > to) return core::fail("invalid class range in compiled glob");
      for (unsigned x = from; x <= to; ++x) set.add(x);
      for (std::size_t i = 1; i < b.size(); ++i) set.add(static_cast<unsigned char>(b[i]));
    }
    // Inverts over all 256 byte values without regard to sep_, so "[!a]" accepts "/" in both
    // flavours.
    if (t.negated) set.invert();
    return set;
  }

  // Follows splits from s without consuming input and lists the Byte and Match states it reaches.
  // Calls within one step share gen, so a state reached by several routes is listed once, which
  // bounds the work per byte by the number of states.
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


core::Result<Tokens> parse(std::string_view glob) {
  auto chars = core::decode_utf8(glob);
  if (!chars) return core::fail("glob is not valid UTF-8");
  return Parser(std::move(*chars)).parse();
}

core::Result<Automaton> Automaton::compile(const Tokens& tokens, bool literal_separator) {
  auto nfa = Nfa::compile(tokens, literal_separator);
  if (!nfa) return std::unexpected(std::move(nfa.error()));
  Automaton a;
  a.nfa_ = std::make_shared<const Nfa>(std::move(*nfa));
  return a;
}

// Needs an automaton that came from compile, the one place that sets nfa_.
bool Automaton::matches(std::string_view path) const { return nfa_->matches(path); }

bool Automaton::empty_expression(const Tokens& tokens) { return Nfa::empty_expression(tokens); }

}  // namespace walk::glob_syntax
