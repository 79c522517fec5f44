/*
 * Table tests for the path functions: each row feeds a raw text through GetRoot, GetExtension,
 * Parse with ToString, or Join, and compares the result byte for byte. The Join("/", x) rows also
 * check that a result without backslashes comes back unchanged when joined again, which is what
 * lets a stored dataset name be looked up under itself.
 */
#include "lib/base/path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brindlecove {
namespace path {
namespace {

// Rows are raw texts: a backslash in them is one byte.
struct TextCase {
  std::string in;
  std::string out;
};

// "abc:/" has no root because with n = 5 the scheme loop runs only while i + 3 <= 5, so it stops
// at i = 2 before reaching the colon; "ab:c/d" has none because its colon is followed by 'c', not
// a separator.
TEST(PathTest, GetRoot) {
  const std::vector<TextCase> cases = {
      {"", ""},
      {"/", "/"},
      {"//x", "/"},
      {"D:", ""},
      {"D:x", ""},
      {"D:/", "D:"},
      {R"(d:\x)", "d:"},
      {"1:/x", ""},
      {R"(\x)", ""},
      {R"(\\)", R"(\\)"},
      {R"(\\.)", R"(\\)"},
      {R"(\\srv)", R"(\\)"},
      {R"(\\.\pipe)", R"(\\.\)"},
      {"mem://h", "mem:"},
      {"abc://", "abc:"},
      {"abc:/", ""},
      {R"(ab:\x)", "ab:"},
      {"a1b:/x", ""},
      {"ab:c/d", ""},
      // Bytes of multi-byte characters are no letters, whatever the locale.
      {"\xc3\xa9:/x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(GetRoot(c.in), c.out);
  }
}

// "/.." yields "." because the dot at index 2 follows another dot, while "/." and ".bashrc" yield
// nothing: a dot right after a separator, or at index 0, never starts an extension.
TEST(PathTest, GetExtension) {
  const std::vector<TextCase> cases = {
      {"a.b", ".b"},      {"a.b.c", ".c"},
      {"a..b", ".b"},     {"a.", "."},
      {"a..", "."},       {".", ""},
      {"..", "."},        {"/..", "."},
      {"/.", ""},         {".bashrc", ""},
      {"/a/.bashrc", ""}, {"a.b/", ".b"},
      {"a.b/c", ""},      {"file.TXT", ".TXT"},
      {"D:.txt", ".txt"}, {"", ""},
      {"a", ""},          {R"(a.b\\)", ".b"},
      {"///", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(GetExtension(c.in), c.out);
  }
}

struct ParseCase {
  std::string in;
  std::string root;
  std::vector<std::string> dirs;
  std::string name;
  std::string extension;
  // The text ToString gives for the parsed components; it differs from the input where separators
  // were doubled or trailing, or were backslashes.
  std::string printed;
};

TEST(PathTest, ParseAndToString) {
  const std::vector<ParseCase> cases = {
      {"/a//b/", "/", {"a"}, "b", "", "/a/b"},
      {R"(a\b.c)", "", {"a"}, "b", ".c", "a/b.c"},
      {"///", "/", {}, "", "", "/"},
      {"..", "", {}, ".", ".", ".."},
      {"a/../b", "", {"a", ".."}, "b", "", "a/../b"},
      {"x.y.z", "", {}, "x.y", ".z", "x.y.z"},
      {"D:", "", {}, "D:", "", "D:"},
      {"D:/", "D:", {}, "", "", "D:"},
      {"D:/x", "D:", {}, "x", "", "D:/x"},
      {R"(D:\a\b.txt)", "D:", {"a"}, "b", ".txt", "D:/a/b.txt"},
      {R"(\\srv)", R"(\\)", {}, "srv", "", R"(\\/srv)"},
      {R"(\\srv\share\f.txt)", R"(\\)", {"srv", "share"}, "f", ".txt", R"(\\srv/share/f.txt)"},
      {R"(\\.\pipe)", R"(\\.\)", {}, "pipe", "", "pipe"},
      {R"(\\.\pipe\x)", R"(\\.\)", {"pipe"}, "x", "", R"(\\.\pipe/x)"},
      {"mem://h/p", "mem:", {"h"}, "p", "", "mem://h/p"},
      {"mem://h", "mem:", {}, "h", "", "mem:/h"},
      {R"(ab:\x\y)", "ab:", {"x"}, "y", "", "ab://x/y"},
      {"", "", {}, "", "", ""},
      {R"(\)", "", {}, "", "", ""},
      {"/.", "/", {}, ".", "", "/."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const PathComponents pc = Parse(c.in);
    EXPECT_EQ(pc.root, c.root);
    EXPECT_EQ(pc.dirs, c.dirs);
    EXPECT_EQ(pc.name, c.name);
    EXPECT_EQ(pc.extension, c.extension);
    EXPECT_EQ(pc.ToString(), c.printed);
  }
}

TEST(PathTest, JoinWithRootGivesDatasetNormalForm) {
  const std::vector<TextCase> cases = {
      {"x", "/x"},
      {"/x", "/x"},
      {"//x", "/x"},
      {R"(\x)", "/x"},
      {"x/", "/x"},
      {"/a//b/", "/a/b"},
      {R"(a\b.c)", "/a/b.c"},
      {"/a/b.c/", "/a/b.c"},
      {"", "/"},
      {"/", "/"},
      {".", "/."},
      {"..", "/.."},
      {"./a", "/./a"},
      {"a/../b", "/a/../b"},
      {".hidden", "/.hidden"},
      {"x.", "/x."},
      {"a b/c", "/a b/c"},
      {"D:", "/D:"},
      {R"(D:\x\y.z)", "/D:/x/y.z"},
      {"mem://h/p", "/mem:/h/p"},
      {R"(\\srv\share)", R"(/\\/srv/share)"},
      {R"(\\.\pipe)", R"(/\\.\/pipe)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // Joining to "/" keeps the root "/" and appends the components of the input, whose own "/"
    // root is dropped, so "x", "/x" and "//x" all give "/x".
    const std::string joined = Join("/", c.in);
    EXPECT_EQ(joined, c.out);
    // The normal form is a fixed point, so stored names look themselves up; not for
    // backslash roots, whose bytes become separators when the result is read again.
    if (joined.find('\\') == std::string::npos) {
      EXPECT_EQ(Join("/", joined), joined);
    }
  }
}

TEST(PathTest, Join) {
  struct JoinCase {
    std::string a;
    std::string b;
    std::string joined;
  };
  // The last row joins to a bare device root and gives just "x", because ToString prints that root
  // only in front of a directory.
  const std::vector<JoinCase> cases = {
      {"", "", ""},
      {"", "x", "x"},
      {"", "/x", "x"},
      {"a", "/x", "a/x"},
      {"a/", "b", "a/b"},
      {"/a/b", "/c/d", "/a/b/c/d"},
      {"/a/b.c", "d", "/a/b.c/d"},
      {"/a/b", "", "/a/b"},
      {"a.txt", "", "a.txt"},
      {"x/y", "../z", "x/y/../z"},
      {"D:", "y", "D:/y"},
      {"D:/", "y", "D:/y"},
      {"D:/x", "y", "D:/x/y"},
      {"/a", "D:/x", "/a/D:/x"},
      {R"(\\srv)", "x", R"(\\srv/x)"},
      {R"(\\.\pipe)", "x", R"(\\.\pipe/x)"},
      {R"(\\.\)", "x", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("a=" + c.a + " b=" + c.b);
    EXPECT_EQ(Join(c.a, c.b), c.joined);
  }
}

}  // namespace
}  // namespace path
}  // namespace brindlecove
