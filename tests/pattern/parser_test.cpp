// What the parser makes of patterns: the resolved tree (flags, folding, byte
// mode, simplifications), its error texts, and its behaviour on hostile input.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "pattern/parser.h"

namespace {

using pattern::Hir;

// Maps a zero-width assertion to the name that show() prints after '@'. A leading '!' marks a
// negated boundary, and the Ascii names are the ones expected under (?-u), so \b is @Word but
// (?-u)\b is @WordAscii.
const char* look_name(pattern::Look l) {
  // Indexed by the numeric value of the enumerator, so the order here has to follow the
  // declaration of Look. A value inserted there needs its name at the same position here, or the
  // names after it shift by one.
  static const char* const kNames[] = {
      "Start",          "End",          "StartLF",          "EndLF",          "StartCRLF",          "EndCRLF",
      "WordAscii",      "!WordAscii",   "Word",             "!Word",          "WordStartAscii",     "WordEndAscii",
      "WordStart",      "WordEnd",      "WordStartHalfAscii", "WordEndHalfAscii", "WordStartHalf", "WordEndHalf",
  };
  return kNames[static_cast<int>(l)];
}

// A compact rendering: 'literal' (non-printable bytes as \xHH), [ranges in
// hex] (b[...] for byte classes), @look, {min,max}(sub) with ? when lazy,
// (n:sub) or (n<name>:sub) for captures, cat(...), alt(...|...), ().
std::string show(const Hir& h) {
  std::string s;
  switch (h.kind) {
    case Hir::Kind::Empty:
      return "()";
    case Hir::Kind::Literal:
      s = "'";
      // The unsigned char matters: as a signed char, a byte such as 0xCE would be negative and
      // would not format as \xCE. Bytes 0x20 to 0x7E stand for themselves, so the UTF-8 of a
      // non-ASCII character appears as one \xHH per byte.
      for (unsigned char c : h.literal) s += c >= 0x20 && c < 0x7F ? std::string(1, c) : fmt::format("\\x{:02X}", c);
      return s + "'";
    case Hir::Kind::Class:
      // The prefix keeps byte classes apart from Unicode ones that have the same ranges. A class
      // without ranges skips the loop and renders as [], which is what [a&&b] expects.
      s = h.cls.bytes ? "b[" : "[";
      for (std::size_t i = 0; i < h.cls.ranges.size(); ++i) {
        const auto r = h.cls.ranges[i];
        // A range of one value prints as a single number, so 61-61 becomes 61. The casts make fmt
        // see a plain integer, which {:X} can print in hex.
        s += (i ? " " : "") + (r.lo == r.hi ? fmt::format("{:X}", static_cast<unsigned>(r.lo))
                                            : fmt::format("{:X}-{:X}", static_cast<unsigned>(r.lo),
                                                          static_cast<unsigned>(r.hi)));
      }
      return s + "]";
    case Hir::Kind::Look:
      return std::string("@") + look_name(h.look);
    case Hir::Kind::Repetition:
      // Doubled braces are fmt's escape for a literal brace. A missing max leaves the place after
      // the comma blank and means unbounded: a*? gives {0,}?('a'), while a{2,5}? gives
      // {2,5}?('a').
      return fmt::format("{{{},{}}}{}({})", h.min, h.max ? std::to_string(*h.max) : "", h.greedy ? "" : "?",
                         show(*h.subs[0]));
    case Hir::Kind::Capture:
      return fmt::format("({}{}:{})", h.capture_index, h.capture_name ? "<" + *h.capture_name + ">" : "",
                         show(*h.subs[0]));
    case Hir::Kind::Concat:
    case Hir::Kind::Alternation:
      // Both kinds print their children in order and differ only in prefix and separator. Nested
      // nodes keep their own parentheses, so the expected strings also pin whether the parser
      // flattened a group: (?:a|(?:b|c)) must show one alt, not two.
      s = h.kind == Hir::Kind::Concat ? "cat(" : "alt(";
      for (std::size_t i = 0; i < h.subs.size(); ++i) {
        s += (i ? (h.kind == Hir::Kind::Concat ? " " : "|") : "") + show(*h.subs[i]);
      }
      return s + ")";
  }
  // Every case above returns, so this is reached only for a kind the switch does not list.
  return "?";
}

// Puts success and failure into one string, so a pattern that unexpectedly fails to parse shows
// its error text in the mismatch instead of dereferencing a missing tree.
std::string show_parse(std::string_view pattern, const pattern::ParseOptions& opts = {}) {
  auto tree = pattern::parse(pattern, opts);
  return tree ? show(**tree) : "error: " + tree.error();
}

// Compares whole renderings, so a change in merging, folding or simplification shows up even where
// the new tree would match the same text.
TEST(Parser, ResolvesTheTree) {
  struct Case {
    const char* pattern;
    const char* tree;
  };
  // As an example of folding before set operations, take (?i)[a-z--K]. The left side folds to
  // 41-5A 61-7A 17F 212A and K to 4B 6B 212A; subtracting leaves 41-4A 4C-5A 61-6A 6C-7A 17F.
  // Negation comes after the operation: in [^a-z&&b] the intersection is 62, and the result is
  // everything but 62.
  const Case cases[] = {
      // Escapes become literals, and adjacent literals merge, also across
      // non-capturing groups and one-character classes.
      {R"(a\x62\u0063\x{64}\U00000065[f](?:gh))", "'abcdefgh'"},
      {R"(\.\t\ \/)", "'.\\x09 /'"},
      {"\xCE\xB4\xE2\x98\x83", "'\\xCE\\xB4\\xE2\\x98\\x83'"},
      // Case folding: a literal with case variants is the class of its
      // simple folding orbit; others stay literal.
      {"(?i)k", "[4B 6B 212A]"},
      {"(?i)ab1", "cat([41 61] [42 62] '1')"},
      {"(?i)\xC3\x9F", "[DF 1E9E]"},
      {"(?i)\xCE\xA3", "[3A3 3C2-3C3]"},
      {"(?i-u)k", "b[4B 6B]"},
      {"(?i-u)\xC3\xA9", "'\\xC3\\xA9'"},
      // Classes fold before they are negated.
      {"(?i)[^k]", "[0-4A 4C-6A 6C-2129 212B-10FFFF]"},
      {"[^k]", "[0-6A 6C-10FFFF]"},
      {"(?i)[k-k]", "[4B 6B 212A]"},
      // Set operations; operands fold before the operation.
      {"[a-y&&xyz]", "[78-79]"},
      {"[a-c--b]", "[61 63]"},
      {"[a-f~~c-h]", "[61-62 67-68]"},
      {"[^a-z&&b]", "[0-61 63-10FFFF]"},
      {"(?i)[a-z--K]", "[41-4A 4C-5A 61-6A 6C-7A 17F]"},
      {"[a&&b]", "[]"},
      {"[a-c&&b-d--c]", "'b'"},
      {"[[a-c][x]]", "[61-63 78]"},
      // Bracket quirks.
      {"[]a]", "[5D 61]"}, {"[^]a]", "[0-5C 5E-60 62-10FFFF]"}, {"[--a]", "[2D 61]"},
      {"[a-b-c]", "[2D 61-63]"}, {"[[:foo:]]", "[3A 66 6F]"}, {"[:word:]", "[3A 64 6F 72 77]"},
      {"[[:^alpha:][:digit:]]", "[0-40 5B-60 7B-10FFFF]"},
      {"(?x)[ a - c ]", "[61-63]"},
      // Dot and anchors under the flags.
      {".", "[0-9 B-10FFFF]"},
      {"(?s).", "[0-10FFFF]"},
      {"(?R).", "[0-9 B-C E-10FFFF]"},
      {"(?-u).", "b[0-9 B-FF]"},
      {"^$", "cat(@Start @End)"},
      {"(?m)^$", "cat(@StartLF @EndLF)"},
      {"(?mR)^$", "cat(@StartCRLF @EndCRLF)"},
      {R"(\A\z\b\B\<\>)", "cat(@Start @End @Word @!Word @WordStart @WordEnd)"},
      {R"(\b{start}\b{end}\b{start-half}\b{end-half})", "cat(@WordStart @WordEnd @WordStartHalf @WordEndHalf)"},
      {R"((?-u)\b\B\<\b{end-half})", "cat(@WordAscii @!WordAscii @WordStartAscii @WordEndHalfAscii)"},
      {R"(\b{2})", "@Word"},
      // Byte mode: \xHH is a byte, other non-ASCII characters are their UTF-8.
      {R"((?-u)\xFF)", "'\\xFF'"},
      {R"((?-u)\x{FF})", "'\\xC3\\xBF'"},
      {R"((?-u)[\xFF\x41])", "b[41 FF]"},
      {R"((?-u)[^a])", "b[0-60 62-FF]"},
      {R"((?-u)\w)", "b[30-39 41-5A 5F 61-7A]"},
      {R"((?-u:\W))", "b[0-2F 3A-40 5B-5E 60 7B-FF]"},
      // Flags last to the end of their group, later branches included.
      {"a(?i)b|c", "alt(cat('a' [42 62])|[43 63])"},
      {"((?i)a)b", "cat((1:[41 61]) 'b')"},
      {"(?i:a)b", "cat([41 61] 'b')"},
      {"(?i)a(?-i)b", "cat([41 61] 'b')"},
      {"(?x) a b # comment\n c", "'abc'"},
      {"(?x)a\\ b", "'a b'"},
      {"((?x) a ) b", "cat((1:'a') ' b')"},
      // Repetitions: stacked, lazy, swapped greed, and the simplifications.
      {"a*?b+c??", "cat({0,}?('a') {1,}('b') {0,1}?('c'))"},
      {"a{2,5}?", "{2,5}?('a')"},
      {"(?x)a{2} ?", "{2,2}?('a')"},
      {"(?x)a* ?", "{0,1}({0,}('a'))"},
      {"(?U)a*a*?", "cat({0,}?('a') {0,}('a'))"},
      {"a**", "{0,}({0,}('a'))"},
      {"x{2}{3}", "{3,3}({2,2}('x'))"},
      {"a{0}b{1}", "'b'"},
      {R"(^*\b+(?:)*)", "cat({0,1}(@Start) @Word {0,1}(()))"},
      // Groups: captures numbered by their opening parenthesis.
      {"(a)(?P<x>b(c))(?<y>d)", "cat((1:'a') (2<x>:cat('b' (3:'c'))) (4<y>:'d'))"},
      {"()|(|)", "alt((1:())|(2:alt(()|())))"},
      {"a|b|", "alt('a'|'b'|())"},
      {"(?:a|(?:b|c))", "alt('a'|'b'|'c')"},
      {"\\p{Greek}{0}", "()"},
  };
  for (const Case& c : cases) EXPECT_EQ(show_parse(c.pattern), c.tree) << c.pattern;
}

// The options only set the flags in force at the start of the pattern. Inline flags still override
// them, which the (?-i) and (?-s) rows check.
TEST(Parser, StartsFromTheGivenFlags) {
  EXPECT_EQ(show_parse("k", {.case_insensitive = true}), "[4B 6B 212A]");
  EXPECT_EQ(show_parse("(?-i)k", {.case_insensitive = true}), "'k'");
  EXPECT_EQ(show_parse("^a$", {.multi_line = true}), "cat(@StartLF 'a' @EndLF)");
  EXPECT_EQ(show_parse(".", {.dot_matches_new_line = true}), "[0-10FFFF]");
  EXPECT_EQ(show_parse("(?-s).", {.dot_matches_new_line = true}), "[0-9 B-10FFFF]");
}

TEST(Parser, RejectsWithClearMessages) {
  // The message is a prefix of the expected error. Rows that spell out an offset pin it too,
  // counted from zero: in (?P<n>a)(?P<n>b) the second name starts at 12.
  struct Case {
    const char* pattern;
    const char* message;
  };
  const Case cases[] = {
      {"(a", "unclosed group at offset 0"},
      {"a)", "unopened group at offset 1"},
      {"(?i", "expected flag but got end of regex"},
      {"(?a)", "unrecognized flag"},
      {"(?ii)", "duplicate flag"},
      {"(?--i)", "flag negation operator repeated"},
      {"(?i-)", "dangling flag negation operator"},
      {"(?)", "repetition operator missing expression"},
      {"*a", "repetition operator missing expression"},
      {"(?P<n>a)(?P<n>b)", "duplicate capture group name at offset 12"},
      {"(?P<1a>a)", "invalid capture group character"},
      {"(?P<>a)", "empty capture group name"},
      {"(?P<n", "unclosed capture group name"},
      {"(?=a)", "look-around, including look-ahead and look-behind, is not supported"},
      {"(?<!a)", "look-around, including look-ahead and look-behind, is not supported"},
      {R"(\1)", "backreferences are not supported"},
      {R"(\Z)", "unrecognized escape sequence"},
      {"\\", "incomplete escape sequence, reached end of pattern prematurely"},
      {R"(\xG0)", "invalid hexadecimal digit"},
      {R"(\x{})", "hexadecimal literal empty"},
      {R"(\x{D800})", "hexadecimal literal is not a Unicode scalar value"},
      {"[a", "unclosed character class"},
      {"[z-a]", "invalid character class range, the start must be <= the end"},
      {R"([\d-z])", "invalid range boundary, must be a literal"},
      {R"([\b])", "invalid escape sequence found in character class"},
      {"a{2,1}", "invalid repetition count range, the start must be <= the end"},
      {"a{x}", "repetition quantifier expects a valid decimal"},
      {"a{4294967296}", "decimal literal invalid"},
      {"a{2", "unclosed counted repetition"},
      {R"(\b{foo})", "unrecognized special word boundary assertion"},
      {R"(\b{start)", "special word boundary assertion is either unclosed or contains an invalid character"},
      {R"(\b{)", "found either the beginning of a special word boundary or a bounded repetition"},
      {R"(\p\d)", "invalid Unicode character class"},
      {R"((?-u:\pL))", "Unicode not allowed here"},
      {"(?-u)[\xC3\xA9]", "Unicode not allowed here"},
      {"a\xFF", "pattern is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    // Calls parse directly, not through show_parse, to get the bare error without the "error: "
    // prefix.
    auto tree = pattern::parse(c.pattern);
    // Has to be an ASSERT: error() may only be called on a result that holds no value. A failure
    // here ends the test, so later rows do not run.
    ASSERT_FALSE(tree.has_value()) << c.pattern;
    EXPECT_TRUE(tree.error().starts_with(c.message)) << c.pattern << ": " << tree.error();
  }
}

// None of these may crash, overflow the stack or take long: the deep ones
// go far beyond the nesting limit, the wide ones repeat constructs often
// enough that anything worse than linear work would show.
TEST(Parser, SurvivesHostileInput) {
  auto rep = [](std::size_t n, std::string_view s) {
    std::string out;
    out.reserve(n * s.size());
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  // Each pattern nests in its own way: groups, brackets, stacked repetitions, chained set
  // operations, or groups with comments between them. Many are also unclosed, yet the expected
  // error is the nesting limit, so the parser has to stop at the limit rather than read on to the
  // end and report the missing parenthesis.
  const std::string deep[] = {
      rep(100'000, "("), rep(100'000, "["), "a" + rep(100'000, "*"), rep(100'000, "(?:"),
      "[" + rep(100'000, "a&&") + "]", "(?x)" + rep(100'000, "(#\n"), "(?i)" + rep(100'000, "[["),
      rep(100'000, "(a|") + "b", rep(100'000, "(?i:"),
  };
  for (const std::string& p : deep) {
    auto tree = pattern::parse(p);
    ASSERT_FALSE(tree.has_value());
    // The message is cut to 100 characters because the error could carry the pattern, which is at
    // least 100,000 characters long.
    EXPECT_TRUE(tree.error().starts_with("exceed the maximum number of nested parentheses/brackets (250)"))
        << tree.error().substr(0, 100);
  }
  // These repeat side by side, so their depth stays small and the nesting limit must not reject
  // them. No time is measured: slower than linear work would show only as a long run.
  const std::string wide[] = {
      rep(20'000, "a|"),        rep(200, "(?i)[\\w\\p{L}&&\\P{Greek}]"), rep(5'000, "\\p{Greek}"),
      rep(10'000, "x{2}{3}"),   "(?x)" + rep(20'000, " # c\n"),             rep(10'000, "(a)"),
      rep(5'000, "\\b{start}"), rep(2'000, "[^\\W\\d_]"),              rep(10'000, "(?i)k"),
  };
  for (const std::string& p : wide) EXPECT_TRUE(pattern::parse(p).has_value()) << p.substr(0, 40);
}

}  // namespace
