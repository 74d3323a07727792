#include "http/byte_range.h"

#include <gtest/gtest.h>

namespace ziphost::http {
namespace {

using Kind = RangeRequest::Kind;

struct Case {
  const char* value;
  uint64_t size;
  Kind kind;
  uint64_t first = 0;
  uint64_t last = 0;
};

void ExpectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const RangeRequest got = ParseRange(c.value, c.size);
    EXPECT_EQ(got.kind, c.kind) << '"' << c.value << "\" of " << c.size;
    if (got.kind == Kind::kSatisfiable && c.kind == Kind::kSatisfiable) {
      EXPECT_EQ(got.range.first, c.first) << c.value;
      EXPECT_EQ(got.range.last, c.last) << c.value;
    }
  }
}

TEST(ParseRange, TheThreeForms) {
  ExpectCases({
      {"bytes=0-0", 100, Kind::kSatisfiable, 0, 0},
      {"bytes=10-19", 100, Kind::kSatisfiable, 10, 19},
      {"bytes=0-99", 100, Kind::kSatisfiable, 0, 99},
      {"bytes=50-", 100, Kind::kSatisfiable, 50, 99},
      {"bytes=99-", 100, Kind::kSatisfiable, 99, 99},
      {"bytes=-1", 100, Kind::kSatisfiable, 99, 99},
      {"bytes=-30", 100, Kind::kSatisfiable, 70, 99},
      {"bytes=007-010", 100, Kind::kSatisfiable, 7, 10},
      // The unit is a token compared without case; blanks around the value and around
      // the list's commas are allowed, and empty list elements are skipped.
      {"Bytes=1-2", 100, Kind::kSatisfiable, 1, 2},
      {"  bytes=1-2\t", 100, Kind::kSatisfiable, 1, 2},
      {"bytes= 1-2 ,", 100, Kind::kSatisfiable, 1, 2},
      {"bytes=,,1-2", 100, Kind::kSatisfiable, 1, 2},
  });
}

TEST(ParseRange, PastTheEnd) {
  ExpectCases({
      // A last position past the end, or a suffix longer than the file: up to the end.
      {"bytes=90-1000", 100, Kind::kSatisfiable, 90, 99},
      {"bytes=-1000", 100, Kind::kSatisfiable, 0, 99},
      {"bytes=0-99999999999999999999999", 100, Kind::kSatisfiable, 0, 99},
      {"bytes=-99999999999999999999999", 100, Kind::kSatisfiable, 0, 99},
      {"bytes=18446744073709551614-18446744073709551615", UINT64_MAX, Kind::kSatisfiable,
       UINT64_MAX - 1, UINT64_MAX - 1},
      // A start at or past the end, and an empty suffix, have no byte to give.
      {"bytes=100-", 100, Kind::kUnsatisfiable},
      {"bytes=100-200", 100, Kind::kUnsatisfiable},
      {"bytes=99999999999999999999999-", 100, Kind::kUnsatisfiable},
      {"bytes=-0", 100, Kind::kUnsatisfiable},
      {"bytes=-000", 100, Kind::kUnsatisfiable},
      // A file of no bytes: every start is past its end, and a suffix of it is the whole.
      {"bytes=0-", 0, Kind::kUnsatisfiable},
      {"bytes=0-0", 0, Kind::kUnsatisfiable},
      {"bytes=-0", 0, Kind::kUnsatisfiable},
      {"bytes=-5", 0, Kind::kIgnore},
  });
}

TEST(ParseRange, IgnoresWhatItDoesNotTake) {
  ExpectCases({
      {"bytes=0-1,5-6", 100, Kind::kIgnore},
      {"bytes=0-1, 200-300", 100, Kind::kIgnore},
      {"items=0-1", 100, Kind::kIgnore},
      {"bytes 0-1", 100, Kind::kIgnore},
      {"bytes =0-1", 100, Kind::kIgnore},
      {"bytes=", 100, Kind::kIgnore},
      {"bytes=,", 100, Kind::kIgnore},
      {"bytes=-", 100, Kind::kIgnore},
      {"bytes=5", 100, Kind::kIgnore},
      {"bytes=1 - 2", 100, Kind::kIgnore},
      {"bytes=+1-2", 100, Kind::kIgnore},
      {"bytes=1-+2", 100, Kind::kIgnore},
      {"bytes=0x10-", 100, Kind::kIgnore},
      {"bytes=--1", 100, Kind::kIgnore},
      {"bytes=1-2-3", 100, Kind::kIgnore},
      {"", 100, Kind::kIgnore},
      // A last position before the first makes the value invalid, however long the
      // digits: the whole file, not 416.
      {"bytes=20-10", 100, Kind::kIgnore},
      {"bytes=200-10", 100, Kind::kIgnore},
      {"bytes=99999999999999999999999-99999999999999999999998", 100, Kind::kIgnore},
  });
}

TEST(ContentRange, Texts) {
  EXPECT_EQ(ContentRange({0, 0}, 1), "bytes 0-0/1");
  EXPECT_EQ(ContentRange({70, 99}, 100), "bytes 70-99/100");
  EXPECT_EQ(UnsatisfiedContentRange(0), "bytes */0");
  EXPECT_EQ(UnsatisfiedContentRange(1234), "bytes */1234");
  EXPECT_EQ((ByteRange{70, 99}.length()), 30u);
}

}  // namespace
}  // namespace ziphost::http
