#include "http/socket_sink.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <random>
#include <string>
#include <thread>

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

// Larger than the socket's buffers, so the file goes out over many partial sends.
TEST(SocketSink, FileBytesArriveInOrderBetweenTheOthers) {
  const std::string body = RandomBytes(6 << 20);
  auto file = SealedFile::Create("test", body);
  if (!file.ok()) GTEST_SKIP() << file.status().message();
  for (bool from_file : {true, false}) {
    SocketPair pair;
    std::string got;
    std::thread reader([&] { got = pair.ReadAll(); });
    SocketSink sink(pair.server);
    EXPECT_TRUE(sink.SendMore({"head\r\n", "1a\r\n"}).ok());
    EXPECT_TRUE((from_file ? sink.SendFile(*file, body) : sink.SendMore({body})).ok());
    EXPECT_TRUE(sink.Send({"\r\n", "0\r\n\r\n"}).ok());
    pair.server.close();
    reader.join();
    ASSERT_EQ(got.size(), body.size() + 17) << from_file;
    EXPECT_TRUE(got == "head\r\n1a\r\n" + body + "\r\n0\r\n\r\n") << from_file;
  }
}

}  // namespace
}  // namespace ziphost::http
