// Inputs the fuzz targets found that broke the matcher; each test fails
// (under the sanitizers) without its fix. The raw inputs are replayed by the
// *_fuzz tests too (fuzz/regressions/).
#include <gtest/gtest.h>

#include "matcher/matcher.h"
#include "matcher/class.h"

namespace {

using matcher::Matcher;

// Two empty classes in one pattern made the class cache compare their
// (null) range arrays with memcmp.
TEST(MatcherFuzzFound, EmptyClassesCompareWithoutTouchingTheirStorage) {
  for (const bool multiline : {false, true}) {
    auto m = Matcher::compile("[&&][&&]", {.case_insensitive = true, .multiline = multiline});
    ASSERT_TRUE(m.has_value()) << m.error();
    auto spans = m->match_spans("a&b\n[&&]\n");
    ASSERT_TRUE(spans.has_value());
    EXPECT_TRUE(spans->empty());
  }
  EXPECT_TRUE(matcher::detail::same_ranges(pattern::CharClass{}, pattern::CharClass{}));
}

}  // namespace
