/*
 * Runs ReadHead over a scripted stream, so that the place of every read boundary is chosen by the
 * test. ReadHeader drives one head to its end on the stream's own loop and gives back the error
 * code. The tests compare that code, and the stream's read count shows whether ReadHead asked for
 * more than it needed.
 */
#include "http/head_reader.h"

#include <gtest/gtest.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <string>
#include <vector>

namespace ziphost::http {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

// Hands out its pieces one read at a time, then the end of the stream.
struct PieceStream {
  asio::io_context& io;
  std::vector<std::string> pieces;
  // Reads that handed out a piece; one that finds the end is not counted and would find it again.
  size_t reads = 0;

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, size_t)>(
        [this, buffers](auto handler) {
          boost::system::error_code ec;
          size_t copied = 0;
          if (reads == pieces.size()) {
            ec = asio::error::eof;
          } else {
            // Bytes beyond the buffers' size would be lost, but ReadHead offers at least 512 and
            // the pieces here are shorter.
            copied = asio::buffer_copy(buffers, asio::buffer(pieces[reads++]));
          }
          // Posted, not called here: a handler must not run inside the call that starts the read.
          asio::post(io, [handler = std::move(handler), ec, copied]() mutable {
            std::move(handler)(ec, copied);
          });
        },
        token);
  }
};

boost::system::error_code ReadHeader(PieceStream& pieces) {
  boost::beast::flat_buffer buffer;
  bhttp::request_parser<bhttp::empty_body> parser;
  boost::system::error_code ec;
  asio::co_spawn(
      pieces.io,
      [&]() -> asio::awaitable<void> {
        ec = co_await ReadHead(pieces, buffer, parser, [](size_t) { return true; });
      },
      asio::detached);
  pieces.io.run();
  // A loop that ran out of work stays stopped, and the next stream on the same loop would never be
  // read.
  pieces.io.restart();
  return ec;
}

TEST(ReadHead, RefusesAHeadWithABareLineFeedWithoutWaitingForMore) {
  // However the head is split, the piece after it is never asked for: the head is
  // refused once its bare LF is in, whatever the parser has taken of it by then.
  asio::io_context io;
  const std::string head = "GET / HTTP/1.1\r\nHost: a\r\nX-B: c\r\n\n";
  std::vector<PieceStream> splits;
  // The LF is the last of 34 bytes, so it is in the second piece at every split: two reads of
  // three.
  for (size_t at = 1; at < head.size(); ++at) {
    splits.push_back({io, {head.substr(0, at), head.substr(at), "\r\n\r\n"}});
  }
  PieceStream bytes{io, {}};
  for (char c : head) bytes.pieces.emplace_back(1, c);
  bytes.pieces.push_back("\r\n\r\n");
  splits.push_back(bytes);
  for (PieceStream& pieces : splits) {
    EXPECT_EQ(ReadHeader(pieces), bhttp::error::bad_line_ending) << pieces.pieces[0];
    EXPECT_EQ(pieces.reads, pieces.pieces.size() - 1) << pieces.pieces[0];
  }
}

TEST(ReadHead, PassesAHeadThatArrivesInPiecesAndTellsAnEndInside) {
  asio::io_context io;
  // Both the CR LF of the first line and the closing blank line are split between pieces.
  PieceStream whole{io, {"GET / HTTP/1.1\r", "\nHost: a\r\n\r", "\n"}};
  EXPECT_FALSE(ReadHeader(whole));
  EXPECT_EQ(whole.reads, 3u);
  PieceStream cut{io, {"GET / HTTP/1.1\r\nHo"}};
  EXPECT_EQ(ReadHeader(cut), bhttp::error::partial_message);
  PieceStream none{io, {}};
  EXPECT_EQ(ReadHeader(none), bhttp::error::end_of_stream);
}

}  // namespace
}  // namespace ziphost::http
