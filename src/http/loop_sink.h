// LoopSink: a reply written on a connection's event loop, which must not wait for the
// client. Each piece goes to the socket at once as far as the socket takes it without
// waiting; what it does not take is copied and left for Flush, which the loop awaits.
// One reply at a time, on the connection's loop.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "http/framed_response_writer.h"
#include "sys/status.h"

namespace ziphost::http {

class LoopSink final : public OutputSink {
 public:
  explicit LoopSink(boost::asio::ip::tcp::socket& socket) : socket_(socket) {}

  Status Send(std::initializer_list<std::string_view> pieces) override;
  Status SendMore(std::initializer_list<std::string_view> pieces) override;
  // The socket's close then resets the connection; nothing left is sent.
  void Cut() override;

  // Sends what the socket did not take at once. Call once, after the reply is written.
  boost::asio::awaitable<Status> Flush();

 private:
  Status Queue(std::initializer_list<std::string_view> pieces, bool more);
  // How many bytes of `pieces` the socket takes without waiting; sets failed_ when it
  // cannot be written to. Platform-specific.
  size_t SendNow(std::span<const std::string_view> pieces, bool more);

  boost::asio::ip::tcp::socket& socket_;
  std::string pending_;  // the bytes for Flush, in order
  Status failed_;
  bool cut_ = false;
};

}  // namespace ziphost::http
