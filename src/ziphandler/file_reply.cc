/*
 * Turns a request's conditional and range fields into a reply decision, and a decision into status
 * and headers. DecideFileReply works from the request, the tag and the size, and leaves the
 * response alone; StartFileReply then writes what was decided. The order of the checks is the
 * precedence: method first, then If-None-Match, then Range with its If-Range.
 */
#include "ziphandler/file_reply.h"

#include <optional>
#include <vector>

#include "http/byte_range.h"
#include "http/preconditions.h"

namespace ziphost {
namespace {

using Kind = FileReply::Kind;

// The value of the fields named `name`, several joined as one list; none when absent.
std::optional<std::string> JoinedValues(const http::Request& req, std::string_view name) {
  const std::vector<std::string_view> values = req.Values(name);
  if (values.empty()) return std::nullopt;
  std::string joined(values.front());
  // Two fields holding "x" and W/"abc-1" become the single list "x", W/"abc-1", so the matcher
  // sees every tag sent.
  for (size_t i = 1; i < values.size(); ++i) joined.append(", ").append(values[i]);
  return joined;
}

// The Range field, when the request has one that may be answered: a single field, and an
// If-Range (if any) that names the current bytes. Otherwise the whole file goes out.
std::optional<std::string_view> UsableRange(const http::Request& req, std::string_view tag) {
  const std::vector<std::string_view> ranges = req.Values("Range");
  if (ranges.size() != 1) return std::nullopt;
  const std::vector<std::string_view> if_range = req.Values("If-Range");
  if (if_range.size() > 1) return std::nullopt;
  // A range of older bytes must not be joined to the current ones, so a failed If-Range drops the
  // range and does not fail the request.
  if (if_range.size() == 1 && !http::IfRangeHolds(if_range.front(), tag)) return std::nullopt;
  return ranges.front();
}

}  // namespace

FileReply DecideFileReply(const http::Request& req, std::string_view tag, uint64_t size) {
  const FileReply whole{Kind::kWhole, 0, size};
  if (req.method != "GET" && req.method != "HEAD") return whole;
  const std::optional<std::string> if_none_match = JoinedValues(req, "If-None-Match");
  // Tested before the range is looked at, so a matching tag gives a 304 even when a part was asked
  // for.
  if (if_none_match && http::IfNoneMatchMatches(*if_none_match, tag)) {
    return {Kind::kNotModified};
  }
  const std::optional<std::string_view> range = UsableRange(req, tag);
  if (!range) return whole;
  // With a size of 1000, "bytes=990-" gives first 990 and length 10.
  const http::RangeRequest asked = http::ParseRange(*range, size);
  switch (asked.kind) {
    case http::RangeRequest::Kind::kSatisfiable:
      return {Kind::kPart, asked.range.first, asked.range.length()};
    case http::RangeRequest::Kind::kUnsatisfiable:
      return {Kind::kUnsatisfiable};
    // A Range that is not to be honoured is no error: it falls through to the whole file.
    case http::RangeRequest::Kind::kIgnore:
      break;
  }
  return whole;
}

void StartFileReply(http::ResponseWriter& rw, const FileReply& reply, std::string tag,
                    uint64_t size) {
  rw.AddHeader("ETag", std::move(tag));
  switch (reply.kind) {
    case Kind::kWhole:
      break;
    case Kind::kNotModified:
      rw.SetStatus(304);
      break;
    case Kind::kPart:
      rw.SetStatus(206);
      // Content-Range names the last byte inclusively: first 10 and length 10 give 10 to 19. A
      // part must have at least one byte, or the subtraction would name a byte before its start.
      rw.AddHeader("Content-Range",
                   http::ContentRange({reply.first, reply.first + reply.length - 1}, size));
      break;
    case Kind::kUnsatisfiable:
      rw.SetStatus(416);
      // Tells the client the current size, from which it can form a range that fits.
      rw.AddHeader("Content-Range", http::UnsatisfiedContentRange(size));
      break;
  }
}

}  // namespace ziphost
