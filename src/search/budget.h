// One budget of backtracking work for a whole search request.
//
// PCRE2 bounds each attempt, not their sum: a thousand lines that each stay
// under its limit can keep the matcher busy for half a minute where ripgrep
// answers at once. So a request may spend kMatchBudget steps, as charged
// by the matcher (MatchWork), over all its candidates together, and declines
// with kMatchLimitReason past that.
//
// Deterministic by construction: a candidate's charge is a function of its
// text and the pattern only (never of time or of another candidate), and the
// request declines at the first candidate, in id order, at which the running
// sum passes the budget. A verifier that matches candidates in parallel gets
// the same answer by giving each candidate the whole budget as its allowance
// and adding the charges up in id order; a sequential one may give each the
// remainder, which only stops the declining candidate sooner.
#pragma once

#include <cstdint>

#include "matcher/matcher.h"

namespace search {

// Chosen by measurement (bench/match-budget, README): the texts that defeat
// a per-attempt limit decline after about half a second of matching, while
// the agent patterns of the benchmarks and the parity tests, on the Linux
// and Go trees, are charged a quarter of it at most.
inline constexpr std::uint64_t kMatchBudget = 300'000'000;

class MatchBudget {
 public:
  explicit MatchBudget(std::uint64_t total = kMatchBudget) : total_(total) {}

  // The account for the next candidate: it may spend what is left.
  matcher::MatchWork next() const { return matcher::MatchWork{total_ - spent_, 0}; }

  // Adds a candidate's charge; false once the sum passes the budget.
  bool add(const matcher::MatchWork& work) {
    spent_ += work.charged;
    return spent_ <= total_;
  }

  std::uint64_t spent() const { return spent_; }

 private:
  std::uint64_t total_;
  std::uint64_t spent_ = 0;
};

}  // namespace search
