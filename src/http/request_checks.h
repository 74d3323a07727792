// The rules of HTTP/1.1 that a request head must keep before the server routes it. A
// head that breaks one is answered by the server itself and the connection closed: where
// its body ends cannot be trusted, so nothing after the head is ever read as a request.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "http/host.h"

namespace ziphost::http {

// The server's own answer to a head it refuses.
struct Refusal {
  int status;             // 400, 417, 431 or 501
  std::string_view body;  // a static text: the status and what was wrong
};

// Checks a head that parsed. Host: none in an HTTP/1.1 request, more than one, or one
// that is not host[:port] (ParseHost) -> 400. Transfer-Encoding: chunked missing as the
// last coding, or given twice -> 400; any other coding -> 501. Expect: anything but
// 100-continue -> 417. `chunked`: the parser reads the body as chunked. `host`, unless
// null, takes the parsed Host of a head let through (none when it sent none).
std::optional<Refusal> CheckRequestHead(const boost::beast::http::request_header<>& head,
                                        bool chunked, std::optional<Host>* host = nullptr);

// A request of a later HTTP/1 minor version ("HTTP/1.2" to "HTTP/1.9"), which the parser
// refuses, is one that every HTTP/1.1 server may serve as HTTP/1.1: rewrites the version in
// the request line at the start of `head` to 1.1. False, and `head` untouched, for any
// other version.
bool ServeAsHttp11(boost::asio::mutable_buffer head);

// True when `head` holds a line feed at or after `from` without a carriage return before it.
bool HasBareLineFeed(std::string_view head, size_t from);

// The longest chunk-size line, its extensions included, that a chunked body may send.
inline constexpr size_t kChunkLineLimit = 4096;
// The answer to trailers that outgrow what a head may hold, all of them or one line.
inline constexpr Refusal kLongTrailers{431,
                                       "431 Request Header Fields Too Large: trailers too long"};

// Checks what the parser of a chunked body has left unconsumed while it waits for more.
// The parser takes chunk data as it comes, but a chunk-size line, or the trailers after the
// last chunk, only whole, and bounds neither. `waiting` begins where the parser stands: the
// CR LF that ends a chunk's data, if any, then a chunk-size line or the last chunk
// ("0[;ext]" CR LF) and the trailers. A line longer than kChunkLineLimit -> 400; a last
// chunk and trailers longer than `trailers_limit` -> 431.
std::optional<Refusal> CheckChunkedWait(std::string_view waiting, size_t trailers_limit);

}  // namespace ziphost::http
