// The Range header of a GET or HEAD: one byte range of a file of known size, read as
// RFC 9110 reads it. The server may always ignore the header and send the whole file, so
// everything it does not take (several ranges, another unit, a malformed value) is
// ignored rather than refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ziphost::http {

// Bytes first to last of a file, both included. REQUIRES: first <= last < the file's size.
struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;

  uint64_t length() const { return last - first + 1; }
};

struct RangeRequest {
  enum class Kind {
    kIgnore,         // 200 with the whole file, as if no Range had come
    kSatisfiable,    // 206 with `range`
    kUnsatisfiable,  // 416, "Content-Range: bytes */SIZE"
  };
  Kind kind = Kind::kIgnore;
  ByteRange range{};  // when kSatisfiable
};

// Reads the Range field's value `value` ("bytes=A-B", "bytes=A-" or "bytes=-N") against a
// file of `size` bytes. A last position past the end is clamped to the last byte; a range
// that starts at or past the end, and "bytes=-0", are unsatisfiable. A file of no bytes has
// no range to give: a suffix range of it is ignored (the whole, empty file).
RangeRequest ParseRange(std::string_view value, uint64_t size);

// The Content-Range value of a 206 reply: "bytes A-B/SIZE".
std::string ContentRange(ByteRange range, uint64_t size);
// The Content-Range value of a 416 reply: "bytes */SIZE".
std::string UnsatisfiedContentRange(uint64_t size);

}  // namespace ziphost::http
