#include "sys/quoted.h"

#include <gtest/gtest.h>

namespace ziphost {
namespace {

TEST(Quoted, EscapesAsciiAndPassesTheRest) {
  EXPECT_EQ(Quoted("git.exe"), R"("git.exe")");
  EXPECT_EQ(Quoted(std::string("a\"b\\c\t\n\x00\x1b\x7f", 10)), R"("a\"b\\c\t\n\x00\x1b\x7f")");
  // Beyond ASCII every byte stands as it is, whether UTF-8 or not.
  EXPECT_EQ(Quoted("caf\xc3\xa9 \xff \xe2\x80\xae"), "\"caf\xc3\xa9 \xff \xe2\x80\xae\"");
}

}  // namespace
}  // namespace ziphost
