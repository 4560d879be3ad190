#include "walk/gitignore.h"

#include <gtest/gtest.h>

#include "walk_test_util.h"

namespace {

using testsupport::write_file;

// Where the global excludes file is looked for, per the user's git
// configuration files (behaviour of ripgrep 13, which reads them itself).
TEST(GlobalExcludes, ConfigurationForms) {
  struct Case {
    const char* gitconfig;   // $HOME/.gitconfig, or null
    const char* xdg_config;  // $XDG_CONFIG_HOME/git/config, or null
    std::string want;        // with H = home, X = XDG dir, B = base dir
  } cases[] = {
      {nullptr, nullptr, "X/git/ignore"},
      {"[core]\n\texcludesFile = ~/gi\n", nullptr, "H/gi"},
      {"[core]\nexcludesfile=/abs/ex\n", "[core]\nexcludesfile=/other\n", "/abs/ex"},
      {"[user]\nname = x\n", "[core]\nexcludesfile = /from/xdg\n", "/from/xdg"},
      {"[alias]\n  ExcludesFile = rel/ex\n", nullptr, "B/rel/ex"},  // any section; relative
      {"# excludesfile = /commented\n", nullptr, "X/git/ignore"},
      {"excludesfile = \"~/q\"\n", nullptr, "B/\"H/q\""},            // quotes kept
      {"excludesfile = /t  \n", nullptr, "/t  "},                    // trailing blanks kept
      {"excludesfile = /a # note\n", nullptr, "/a # note"},
      {"excludesfile =\n\n/next/line\n", nullptr, "/next/line"},     // grabs the next line
      {"excludesfile = /crlf\r\n", nullptr, "/crlf\r"},
      {"[core] excludesfile = /same/line\n", nullptr, "X/git/ignore"},
  };
  for (const auto& c : cases) {
    walktest::PrivateHome home;
    const std::string h = home.home(), x = h + "/.config";
    if (c.gitconfig) write_file(h + "/.gitconfig", c.gitconfig);
    if (c.xdg_config) write_file(x + "/git/config", c.xdg_config);
    std::string want;
    for (const char ch : c.want) {
      if (ch == 'H') {
        want += h;
      } else if (ch == 'X') {
        want += x;
      } else if (ch == 'B') {
        want += "/base";
      } else {
        want += ch;
      }
    }
    EXPECT_EQ(walk::global_excludes_path("/base"), want) << (c.gitconfig ? c.gitconfig : "(none)");
  }
  walktest::PrivateHome home;
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(walk::global_excludes_path("/b"), home.home() + "/.config/git/ignore");
  ::setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_EQ(walk::global_excludes_path("/b"), home.home() + "/.config/git/ignore");
}

// Line handling, checked against ripgrep 13 with a .gitignore.
TEST(Gitignore, Lines) {
  struct Case {
    const char* text;
    const char* path;
    bool is_dir;
    walk::Verdict want;
  } cases[] = {
      {"foo\\ \n", "foo ", false, walk::Verdict::Ignore},
      {"foo \t\n", "foo", false, walk::Verdict::Ignore},      // all trailing white space
      {" foo\n", "foo", false, walk::Verdict::None},          // leading blanks count
      {"\\#x\n", "#x", false, walk::Verdict::Ignore},
      {"#x\n", "#x", false, walk::Verdict::None},
      {"\\!x\n", "!x", false, walk::Verdict::Ignore},
      {"x*\n!xa/\n", "xa", false, walk::Verdict::Ignore},      // dir-only rule passed over
      {"x*\n!xa/\n", "xa", true, walk::Verdict::Whitelist},
      {"a/**\n", "a", true, walk::Verdict::None},
      {"a/**\n", "a/b/c", false, walk::Verdict::Ignore},
      {"a/b\n", "x/a/b", false, walk::Verdict::None},
      {"/a\n", "sub/a", false, walk::Verdict::None},
      {"*\n!\n", "q", false, walk::Verdict::Whitelist},
      {"/\n", "q", false, walk::Verdict::None},
      {"\xef\xbb\xbf" "foo\n", "foo", false, walk::Verdict::None},  // BOM stays in the pattern
      {"foo\n\xff\nbar\n", "bar", false, walk::Verdict::None},       // reading stops
      {"foo\n\xff\nbar\n", "foo", false, walk::Verdict::Ignore},
      {"foo{\nbar\n", "bar", false, walk::Verdict::Ignore},          // a bad line is dropped
      {"foo\\  \n", "foo\\", false, walk::Verdict::None},
  };
  for (const auto& c : cases) {
    std::vector<core::Error> errors;
    const auto g = walk::Gitignore::parse(c.text, "t", &errors);
    EXPECT_EQ(g.matched(c.path, c.is_dir), c.want) << c.text << " / " << c.path;
  }
}

}  // namespace
