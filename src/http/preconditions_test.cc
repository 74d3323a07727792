#include "http/preconditions.h"

#include <gtest/gtest.h>

namespace ziphost::http {
namespace {

constexpr std::string_view kTag = "\"1a2b-3c\"";

TEST(IfNoneMatch, Table) {
  struct Case {
    const char* value;
    bool matches;
  };
  const Case cases[] = {
      {"\"1a2b-3c\"", true},
      {"W/\"1a2b-3c\"", true},  // weak comparison: the W/ does not matter
      {"*", true},
      {"  *  ", true},
      {"\"other\", \"1a2b-3c\"", true},
      {"\"other\",W/\"1a2b-3c\" , \"more\"", true},
      {", ,\"1a2b-3c\"", true},
      {"\"other\"", false},
      {"\"1a2b-3C\"", false},  // opaque tags compare byte for byte
      {"\"1a2b\"", false},
      {"1a2b-3c", false},  // not quoted
      {"\"\"", false},
      {"", false},
      {"w/\"1a2b-3c\"", false},          // the weak mark is case-sensitive
      {"\"other\" \"1a2b-3c\"", false},  // no comma: not a list
      {"\"other\", junk, \"1a2b-3c\"", false},
      {"\"unterminated, \"1a2b-3c\"", false},
      {"*, \"1a2b-3c\"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IfNoneMatchMatches(c.value, kTag), c.matches) << c.value;
  }
}

TEST(IfRange, OnlyTheSameStrongTag) {
  struct Case {
    const char* value;
    bool holds;
  };
  const Case cases[] = {
      {"\"1a2b-3c\"", true},
      {" \"1a2b-3c\" ", true},
      {"W/\"1a2b-3c\"", false},  // strong comparison
      {"\"other\"", false},
      {"\"1a2b-3c\", \"other\"", false},  // one tag, not a list
      {"Sat, 29 Oct 1994 19:43:31 GMT", false},
      {"*", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IfRangeHolds(c.value, kTag), c.holds) << c.value;
  }
  EXPECT_FALSE(IfRangeHolds("W/\"x\"", "W/\"x\""));  // a weak current tag is never strong
}

}  // namespace
}  // namespace ziphost::http
