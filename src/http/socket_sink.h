// SocketSink: the reply's bytes onto a connected socket, each call as one gathered write,
// a PageBuffer's bytes straight from its pages where the platform can. Blocking, so for the
// pool's threads alone; one reply at a time.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <initializer_list>
#include <string_view>

#include "http/framed_response_writer.h"
#include "sys/page_buffer.h"
#include "sys/status.h"

namespace ziphost::http {

class SocketSink final : public OutputSink {
 public:
  explicit SocketSink(boost::asio::ip::tcp::socket& socket) : socket_(socket) {}

  Status Send(std::initializer_list<std::string_view> pieces) override;
  Status SendMore(std::initializer_list<std::string_view> pieces) override;
  Status SendPages(const SharedPages& pages) override;
  // The socket's close then resets the connection.
  void Cut() override;

 private:
  Status Gathered(std::initializer_list<std::string_view> pieces, int flags);

  boost::asio::ip::tcp::socket& socket_;
};

}  // namespace ziphost::http
