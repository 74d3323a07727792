#include "sys/quoted.h"

#include <gtest/gtest.h>

namespace ziphost {
namespace {

TEST(Quoted, EscapesAsciiAndPassesTheRest) {
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"", R"("")"},
      {"git.exe", R"("git.exe")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      // Beyond ASCII every byte stands as it is, whether UTF-8 or not.
      {"caf\xc3\xa9 \xff \xe2\x80\xae", "\"caf\xc3\xa9 \xff \xe2\x80\xae\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quoted(c.text), c.quoted) << c.quoted;
}

}  // namespace
}  // namespace ziphost
