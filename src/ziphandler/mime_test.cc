/*
 * Checks the lookup of content types from both sides: paths whose extension is known, and paths
 * that must come back empty.
 */
#include "ziphandler/mime.h"

#include <gtest/gtest.h>

namespace ziphost {
namespace {

// Holds a path for each extension in the table, plus directories in front and an upper-case name,
// which must not change the result.
TEST(ContentTypeForPath, KnownExtensions) {
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"a/b.htm", "text/html; charset=utf-8"},
      {"css/style.css", "text/css; charset=utf-8"},
      {"pureengine.js", "text/javascript; charset=utf-8"},
      {"m.mjs", "text/javascript; charset=utf-8"},
      {"data.json", "application/json"},
      {"logo.svg", "image/svg+xml"},
      {"p.png", "image/png"},
      {"p.jpg", "image/jpeg"},
      {"p.jpeg", "image/jpeg"},
      {"p.gif", "image/gif"},
      {"favicon.ico", "image/vnd.microsoft.icon"},
      {"p.webp", "image/webp"},
      {"f.woff", "font/woff"},
      {"f.woff2", "font/woff2"},
      {"m.wasm", "application/wasm"},
      {"readme.txt", "text/plain; charset=utf-8"},
      {"UPPER.CSS", "text/css; charset=utf-8"},
  };
  // The result is a string_view, so this compares characters and not pointers.
  for (const Case& c : cases) EXPECT_EQ(ContentTypeForPath(c.path), c.type) << c.path;
}

TEST(ContentTypeForPath, UnknownIsLeftToSniffing) {
  // Near misses: a known extension on a directory, or one followed by another extension, must not
  // match, nor may a name that ends in its dot.
  for (const char* path :
       {"", "README", "archive.zip", "dir/", "a.html/b", "a.", ".js.map", "version.html.bak"}) {
    EXPECT_EQ(ContentTypeForPath(path), "") << path;
  }
}

}  // namespace
}  // namespace ziphost
