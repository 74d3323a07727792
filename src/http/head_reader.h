// Reads a request head on an event loop: what the buffer holds first, then as much as
// arrives, until the parser has the whole head. A head with a bare LF anywhere can only
// be refused (the parser takes only CR LF as a line end, and a line that begins with a
// bare LF leaves it waiting for a CR LF CR LF that may never come), so a read for more of
// such a head is never made: the head fails at once with bad_line_ending, answered 400.
// A bare LF is not taken as a line end instead: every client in use sends CR LF, the
// parser refuses a bare LF everywhere else, and a head two readers could split
// differently is safer refused.
#pragma once

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "http/request_checks.h"

namespace ziphost::http {

// `buffer`: the bytes read ahead, where the parser keeps what it has not yet parsed; each
// read appends to it. The parser takes nothing from it until the head is whole, so a head
// it refused is still there, whole. `Stream` reads with async_read_some. After each read
// `arrived(the buffer's capacity)` is told what the head holds of memory; when it returns
// false the head is abandoned with operation_aborted.
template <class Stream, class Parser, class Arrived>
boost::asio::awaitable<boost::system::error_code> ReadHead(Stream& stream,
                                                           boost::beast::flat_buffer& buffer,
                                                           Parser& parser, Arrived arrived) {
  namespace asio = boost::asio;
  namespace bhttp = boost::beast::http;
  boost::system::error_code ec;
  // The bytes at the end of `buffer` not yet looked at for a bare LF: at first all, then
  // those of the last read. A head that trickles in is looked at once, byte by byte.
  size_t unchecked = SIZE_MAX;
  for (;;) {
    if (buffer.size() > 0) {
      try {
        buffer.consume(parser.put(buffer.data(), ec));
      } catch (const std::length_error&) {
        // The parser stores no single header line over 64 KiB, however small the whole head.
        co_return bhttp::error::header_limit;
      }
      if (!ec && parser.is_header_done()) co_return ec;
      if (ec != bhttp::error::need_more) co_return ec;
    }
    std::string_view head(static_cast<const char*>(buffer.data().data()), buffer.size());
    if (HasBareLineFeed(head, head.size() - std::min(unchecked, head.size()))) {
      co_return bhttp::error::bad_line_ending;
    }
    const size_t room = std::clamp<size_t>(buffer.capacity() - buffer.size(), 512, 65536);
    ec = {};
    unchecked = co_await stream.async_read_some(buffer.prepare(room),
                                                asio::redirect_error(asio::use_awaitable, ec));
    buffer.commit(unchecked);
    if (ec == asio::error::eof) {
      if (!parser.got_some()) co_return bhttp::error::end_of_stream;
      parser.put_eof(ec);
      co_return ec ? ec : bhttp::error::partial_message;
    }
    if (ec) co_return ec;
    if (!arrived(buffer.capacity())) co_return asio::error::operation_aborted;
  }
}

}  // namespace ziphost::http
