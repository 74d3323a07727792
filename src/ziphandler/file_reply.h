// FileReply: how a file reply answers the request's conditional and Range fields. Decided
// from the file's entity tag and size alone, before a byte of it is read, so that a 304
// or a 416 costs no read at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response_writer.h"

namespace ziphost {

struct FileReply {
  enum class Kind {
    kWhole,          // 200 with the file
    kNotModified,    // 304: the client holds these bytes already (If-None-Match)
    kPart,           // 206 with one byte range
    kUnsatisfiable,  // 416: the range lies past the end
  };
  Kind kind = Kind::kWhole;
  // The body, when there is one: `length` bytes of the file from `first`.
  uint64_t first = 0;
  uint64_t length = 0;

  bool has_body() const { return kind == Kind::kWhole || kind == Kind::kPart; }
};

// The reply to `req` for a file of `size` bytes whose tag is `tag` (quoted). Only a GET or
// a HEAD is conditional or ranged; every other method gets the whole file, as before.
FileReply DecideFileReply(const http::Request& req, std::string_view tag, uint64_t size);

// Sets the status and headers of `reply`: ETag on each, Content-Range on a 206 and a
// 416. Call once the body is known to be readable.
void StartFileReply(http::ResponseWriter& rw, const FileReply& reply, std::string tag,
                    uint64_t size);

}  // namespace ziphost
