// Ignore files on arbitrary text, matched against arbitrary paths.
//
// Beyond never crashing: the verdict of the whole file must equal the one
// found by judging each line on its own (the last matching line decides, a
// directory-only line is passed over for files), which checks that the glob
// set's shared automaton and per-shape shortcuts answer exactly as each glob
// alone does. And a directory the set says is matched all the way down must
// have every path below it matched.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "walk/gitignore.h"
#include "walk/glob.h"

namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t flags = in.byte();
  const std::string_view text = in.piece();
  const std::vector<std::string_view> paths = split_lines(in.rest());
  if (paths.size() > 32 || std::count(text.begin(), text.end(), '\n') > 64) return 0;

  std::vector<core::Error> errors;
  const walk::Gitignore whole = walk::Gitignore::parse(text, "fuzz", &errors);

  // Each line as its own file; only comparable when every line was accepted
  // and the whole file compiled.
  std::vector<walk::Gitignore> singles;
  bool comparable = errors.empty();
  const std::vector<std::string_view> lines = split_lines(text);
  for (std::size_t i = 0; i < lines.size() && comparable; ++i) {
    std::string_view line = lines[i];
    // As in the reader: a CR is dropped before a line feed only.
    const bool terminated = i + 1 < lines.size() || text.ends_with('\n');
    if (terminated && line.ends_with('\r')) line.remove_suffix(1);
    walk::Gitignore::Builder b;
    if (!b.add_line(line)) {
      comparable = false;
      break;
    }
    auto g = std::move(b).build();
    if (!g) {
      comparable = false;
      break;
    }
    singles.push_back(std::move(*g));
  }

  for (const std::string_view rel : paths) {
    for (const bool is_dir : {false, true}) {
      const walk::Verdict v = whole.matched(rel, is_dir);
      if (!comparable) continue;
      walk::Verdict expect = walk::Verdict::None;
      for (auto it = singles.rbegin(); it != singles.rend() && expect == walk::Verdict::None; ++it) {
        expect = it->matched(rel, is_dir);
      }
      fuzz::check(v == expect, "the ignore file and its lines judged one by one disagree");
    }
  }

  // The same lines as a glob set of the exclusion-list flavour.
  walk::GlobSet::Builder gb(walk::GlobOptions{(flags & 1) != 0});
  for (const std::string_view line : lines) (void)gb.add(line);
  if (auto set = std::move(gb).build()) {
    for (const std::string_view rel : paths) {
      const bool any = set->is_match(rel);
      std::vector<std::uint32_t> hits;
      set->matches(rel, hits);
      fuzz::check(any == !hits.empty(), "is_match and matches disagree");
      if (!rel.empty() && set->matches_everything_below(rel)) {
        fuzz::check(set->is_match(std::string(rel) + "/x"), "a directory matched all the way down has a path below it unmatched");
      }
    }
  }
  return 0;
}
