#include "http/socket_sink.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace ziphost::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Both ends of one loopback connection.
struct SocketPair {
  SocketPair() : server(io), client(io) {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
  }
  // What the client receives until the server's end closes.
  std::string ReadAll() {
    std::string got;
    boost::system::error_code ec;
    asio::read(client, asio::dynamic_buffer(got), ec);
    EXPECT_EQ(ec, asio::error::eof) << ec.message();
    return got;
  }

  asio::io_context io;
  tcp::socket server;
  tcp::socket client;
};

std::string RandomBytes(size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Larger than the socket's buffers, so the pages go out over many partial sends.
TEST(SocketSink, PageBytesArriveInOrderBetweenTheOthers) {
  const std::string body = RandomBytes(6 << 20);
  auto pages = PageBuffer::Copy(body);
  if (!pages.ok()) GTEST_SKIP() << pages.status().message();
  for (bool from_pages : {true, false}) {
    SocketPair pair;
    std::string got;
    std::thread reader([&] { got = pair.ReadAll(); });
    SocketSink sink(pair.server);
    EXPECT_TRUE(sink.SendMore({"head\r\n", "1a\r\n"}).ok());
    EXPECT_TRUE((from_pages ? sink.SendPages(*pages) : sink.SendMore({body})).ok());
    EXPECT_TRUE(sink.Send({"\r\n", "0\r\n\r\n"}).ok());
    pair.server.close();
    reader.join();
    ASSERT_EQ(got.size(), body.size() + 17) << from_pages;
    EXPECT_TRUE(got == "head\r\n1a\r\n" + body + "\r\n0\r\n\r\n") << from_pages;
  }
}

// Pages are sent as the middle of a reply: their last bytes wait in the kernel for the
// rest, so that a chunked reply's end reaches the client in the same packet.
TEST(SocketSink, PagesWaitForTheRestOfTheReply) {
  const std::string body = RandomBytes(8 << 10);
  auto pages = PageBuffer::Copy(body);
  if (!pages.ok()) GTEST_SKIP() << pages.status().message();
  SocketPair pair;
  pair.server.set_option(tcp::no_delay(true));
  SocketSink sink(pair.server);
  ASSERT_TRUE(sink.SendMore({"head\r\n"}).ok());
  ASSERT_TRUE(sink.SendPages(*pages).ok());
  EXPECT_EQ(pair.client.available(), 0u) << "the pages left before the end of the reply";
  ASSERT_TRUE(sink.Send({"\r\n0\r\n\r\n"}).ok());
  pair.server.close();
  EXPECT_TRUE(pair.ReadAll() == "head\r\n" + body + "\r\n0\r\n\r\n");
}

// The socket still holds pages of a reply when its buffer is evicted and freed: the
// client must get the bytes sent, not whatever that memory holds next.
TEST(SocketSink, PagesQueuedAtTheSocketOutliveTheirBuffer) {
  const std::string body = RandomBytes(128 << 10);
  SocketPair pair;
  // Room for the whole body before the client reads.
  pair.server.set_option(asio::socket_base::send_buffer_size(1 << 20));
  pair.client.set_option(asio::socket_base::receive_buffer_size(1 << 20));
  auto pages = std::make_unique<Result<PageBuffer>>(PageBuffer::Copy(body));
  if (!pages->ok()) GTEST_SKIP() << pages->status().message();
  std::promise<void> sent;
  std::thread sender([&] {
    EXPECT_TRUE(SocketSink(pair.server).SendPages(**pages).ok());
    sent.set_value();
  });
  // Should the body not fit, the client reads anyway rather than wait for ever.
  const bool fit = sent.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  std::vector<std::string> reuse;
  if (fit) {
    pages.reset();
    reuse.assign(8, std::string(body.size(), 'x'));
  }
  std::string got;
  std::thread reader([&] { got = pair.ReadAll(); });
  sender.join();
  pair.server.close();
  reader.join();
  EXPECT_TRUE(fit) << "the body did not fit the socket's buffers";
  ASSERT_EQ(got.size(), body.size());
  EXPECT_TRUE(got == body);
}

}  // namespace
}  // namespace ziphost::http
