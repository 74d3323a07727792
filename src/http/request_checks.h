// The rules of HTTP/1.1 that a request head must keep before the server routes it. A
// head that breaks one is answered by the server itself and the connection closed: where
// its body ends cannot be trusted, so nothing after the head is ever read as a request.
#pragma once

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "http/host.h"

namespace ziphost::http {

// The server's own answer to a head it refuses.
struct Refusal {
  int status;             // 400, 417 or 501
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

// `Stream` as the head parser reads it. The parser takes only CR LF as a line end, and a
// line that begins with a bare LF leaves it waiting for a CR LF CR LF that may never come.
// A head with a bare LF anywhere can only be refused, so a read for more of such a head
// fails at once with bad_line_ending, which is answered 400. A bare LF is not taken as
// a line end instead: every client in use sends CR LF, the parser refuses a bare LF
// everywhere else, and a head that two readers could split differently is safer refused.
template <class Stream>
class HeadReadStream {
 public:
  // `buffer`: where the parser keeps what it has not yet parsed; each read appends to it.
  HeadReadStream(Stream& stream, const boost::beast::flat_buffer& buffer)
      : stream_(stream), buffer_(buffer) {}

  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
    std::string_view head(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    if (HasBareLineFeed(head, head.size() - std::min(unchecked_, head.size()))) {
      ec = boost::beast::http::error::bad_line_ending;
      return 0;
    }
    unchecked_ = stream_.read_some(buffers, ec);
    return unchecked_;
  }

  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers) {
    boost::system::error_code ec;
    size_t read = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return read;
  }

 private:
  Stream& stream_;
  const boost::beast::flat_buffer& buffer_;
  // The bytes at the end of `buffer_` not yet looked at: at first all, then those of the
  // last read (the parser takes what it parsed from the front). A head that trickles in
  // is looked at once, byte by byte, not again with every read.
  size_t unchecked_ = SIZE_MAX;
};

}  // namespace ziphost::http
