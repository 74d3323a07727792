/*
 * Runs the reply decision over a table of requests for one imaginary file, described by a fixed
 * tag and size alone. Each row pairs a request with the decision wanted, and one loop compares
 * them. No response is written, so statuses and headers play no part here.
 */
#include "ziphandler/file_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ziphost {
namespace {

using Kind = FileReply::Kind;

// The quotes belong to the tag, as they do in the header fields it is compared with.
constexpr std::string_view kTag = "\"abc-1\"";
// The last byte is number 999, so a range starting at 1000 is the first that cannot be satisfied.
constexpr uint64_t kSize = 1000;

// Headers are a list of pairs and not a map, so that a row can send the same field twice.
http::Request Get(std::vector<std::pair<std::string, std::string>> headers,
                  std::string method = "GET") {
  http::Request req;
  req.method = std::move(method);
  req.path = "/f";
  req.headers = std::move(headers);
  return req;
}

// Rows that want the whole file despite a Range show the fallback: several ranges, a repeated
// field, another unit, malformed bounds or an If-Range that does not hold. A suffix counts from
// the end: "bytes=-5" of 1000 bytes starts at 995 and has length 5.
TEST(FileReply, AnswersConditionsAndRanges) {
  struct Case {
    const char* what;
    http::Request req;
    FileReply want;
  } cases[] = {
      {"plain", Get({}), {Kind::kWhole, 0, kSize}},
      {"matching tag", Get({{"If-None-Match", "\"x\", \"abc-1\""}}), {Kind::kNotModified}},
      {"matching tag in a second field",
       Get({{"If-None-Match", "\"x\""}, {"If-None-Match", "W/\"abc-1\""}}),
       {Kind::kNotModified}},
      {"other tag", Get({{"If-None-Match", "\"abc-2\""}}), {Kind::kWhole, 0, kSize}},
      {"HEAD matching", Get({{"If-None-Match", "*"}}, "HEAD"), {Kind::kNotModified}},
      {"POST ignores conditions and ranges",
       Get({{"If-None-Match", "*"}, {"Range", "bytes=0-9"}}, "POST"),
       {Kind::kWhole, 0, kSize}},
      {"a range", Get({{"Range", "bytes=10-19"}}), {Kind::kPart, 10, 10}},
      {"from a byte on", Get({{"Range", "bytes=990-"}}), {Kind::kPart, 990, 10}},
      {"the last bytes", Get({{"Range", "bytes=-5"}}), {Kind::kPart, 995, 5}},
      {"HEAD with a range", Get({{"Range", "bytes=0-0"}}, "HEAD"), {Kind::kPart, 0, 1}},
      {"past the end", Get({{"Range", "bytes=1000-"}}), {Kind::kUnsatisfiable}},
      {"several ranges", Get({{"Range", "bytes=0-1,5-6"}}), {Kind::kWhole, 0, kSize}},
      {"two Range fields",
       Get({{"Range", "bytes=0-1"}, {"Range", "bytes=5-6"}}),
       {Kind::kWhole, 0, kSize}},
      {"another unit", Get({{"Range", "items=0-1"}}), {Kind::kWhole, 0, kSize}},
      {"malformed", Get({{"Range", "bytes=a-b"}}), {Kind::kWhole, 0, kSize}},
      {"If-Range holds",
       Get({{"Range", "bytes=1-2"}, {"If-Range", "\"abc-1\""}}),
       {Kind::kPart, 1, 2}},
      {"If-Range of old bytes",
       Get({{"Range", "bytes=1-2"}, {"If-Range", "\"abc-0\""}}),
       {Kind::kWhole, 0, kSize}},
      {"If-Range with a date",
       Get({{"Range", "bytes=1-2"}, {"If-Range", "Sun, 06 Nov 1994 08:49:37 GMT"}}),
       {Kind::kWhole, 0, kSize}},
      {"a match wins over a range",
       Get({{"Range", "bytes=1-2"}, {"If-None-Match", "\"abc-1\""}}),
       {Kind::kNotModified}},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the row's text tells which one
  // failed.
  for (const Case& c : cases) {
    const FileReply got = DecideFileReply(c.req, kTag, kSize);
    EXPECT_EQ(got.kind, c.want.kind) << c.what;
    // The position and length mean something only for a reply with a body; rows for a 304 or a 416
    // leave them out.
    if (got.has_body()) {
      EXPECT_EQ(got.first, c.want.first) << c.what;
      EXPECT_EQ(got.length, c.want.length) << c.what;
    }
  }
}

}  // namespace
}  // namespace ziphost
