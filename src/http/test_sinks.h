// Test support for the sinks: a loopback connection, bytes that show any reordering, and
// bytes in page buffers as replies share them.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "sys/page_buffer.h"

namespace ziphost::http {

// Both ends of one loopback connection.
struct SocketPair {
  SocketPair() : server(io), client(io) {
    using tcp = boost::asio::ip::tcp;
    tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
  }
  // What the client receives until the server's end closes.
  std::string ReadAll() {
    std::string got;
    boost::system::error_code ec;
    boost::asio::read(client, boost::asio::dynamic_buffer(got), ec);
    EXPECT_EQ(ec, boost::asio::error::eof) << ec.message();
    return got;
  }

  boost::asio::io_context io;
  boost::asio::ip::tcp::socket server;
  boost::asio::ip::tcp::socket client;
};

inline std::string RandomBytes(size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Null where the platform has no page buffers.
inline SharedPages PagesOf(std::string_view bytes) {
  auto made = PageBuffer::Copy(bytes);
  return made.ok() ? std::make_shared<const PageBuffer>(std::move(*made)) : nullptr;
}

}  // namespace ziphost::http
