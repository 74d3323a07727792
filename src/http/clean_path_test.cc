/*
 * Pins down decoding, cleaning and escaping of request paths, mostly as tables of input and
 * expected output. Each table check prints its input on failure, since the line number alone would
 * not tell the rows apart.
 */
#include "http/clean_path.h"

#include <gtest/gtest.h>

namespace ziphost::http {
namespace {

TEST(PercentDecode, DecodesEscapes) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"/a%20b", "/a b"},           {"/%2e%2e/x", "/../x"}, {"/%2F", "//"},
      {"/plus+sign", "/plus+sign"}, {"/%41%62", "/Ab"},     {"", ""},
  };
  for (const Case& c : cases) {
    Result<std::string> decoded = PercentDecode(c.in);
    // Stops the test here on a failed decode, because the next line dereferences the result.
    ASSERT_TRUE(decoded.ok()) << c.in;
    EXPECT_EQ(*decoded, c.out) << c.in;
  }
  // Kept out of the table, whose C strings would end at the zero byte; the explicit length 2 keeps
  // it in the expected value.
  EXPECT_EQ(*PercentDecode("/%00"), std::string("/\0", 2));
}

TEST(PercentDecode, RejectsBadEscapes) {
  // Covers an escape cut off after no digit or one, and a wrong character in either digit's place.
  for (const char* in : {"/%", "/%4", "/%zz", "/%4g", "/a%"}) {
    EXPECT_FALSE(PercentDecode(in).ok()) << in;
  }
}

TEST(CleanPath, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", "/"},
      {"/", "/"},
      {"index.html", "/index.html"},
      {"/index.html", "/index.html"},
      {"//index.html", "/index.html"},
      {"/a//b///c", "/a/b/c"},
      {"/./a/./b", "/a/b"},
      {"/a/../index.html", "/index.html"},
      {"/../index.html", "/index.html"},
      {"/../../..", "/"},
      {"/a/b/../../c", "/c"},
      {"/css/", "/css/"},
      {"/a/./", "/a/"},
      {"/a/.", "/a"},
      {"/a/..", "/"},
      {"/a/../", "/"},
      {"/a/b/..", "/a"},
      {"/...", "/..."},
      {"/a..b/c", "/a..b/c"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
}

TEST(EscapePath, KeepsPathBytesAndEscapesTheRest) {
  EXPECT_EQ(EscapePath("/a-b_c.d~e/f:g@h!$&'()*+,;="), "/a-b_c.d~e/f:g@h!$&'()*+,;=");
  EXPECT_EQ(EscapePath("/a b"), "/a%20b");
  EXPECT_EQ(EscapePath("/x\r\nSet-Cookie: y"), "/x%0D%0ASet-Cookie:%20y");
  EXPECT_EQ(EscapePath("/100%?#"), "/100%25%3F%23");
  // One two-byte UTF-8 character: each byte is escaped by itself.
  EXPECT_EQ(EscapePath("/\xC3\xA9"), "/%C3%A9");
}

}  // namespace
}  // namespace ziphost::http
