// Glob syntax: the parser that turns a glob into tokens, and the automaton
// that runs a token list as the anchored expression it stands for. The
// meaning of each token is described in glob.cpp; these are the pieces that
// glob sets build their per-shape strategies on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace walk::glob_syntax {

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

// Tokens of `glob`, or the reason it is rejected (also when it is not UTF-8).
core::Result<Tokens> parse(std::string_view glob);

// A token list as a Thompson automaton, simulated state set by state set:
// time linear in the path length whatever the glob.
class Automaton {
 public:
  // Fails only when a class's bytes form a reversed range.
  static core::Result<Automaton> compile(const Tokens& tokens, bool literal_separator);
  bool matches(std::string_view path) const;

  // Alternatives that translate to nothing are dropped from a group.
  static bool empty_expression(const Tokens& tokens);

  class Nfa;

 private:
  std::shared_ptr<const Nfa> nfa_;
};

}  // namespace walk::glob_syntax
