// LoopSink: a reply written on a connection's event loop, which must not wait for the
// client. Each piece goes to the socket at once as far as the socket takes it without
// waiting; what it does not take is kept for Flush, which the loop awaits: bytes as a
// copy, pages by reference, to go out from their pages as the socket becomes writable.
// One reply at a time, on the connection's loop.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/framed_response_writer.h"
#include "sys/page_buffer.h"
#include "sys/status.h"

namespace ziphost::http {

class LoopSink final : public OutputSink {
 public:
  explicit LoopSink(boost::asio::ip::tcp::socket& socket) : socket_(socket) {}

  Status Send(std::initializer_list<std::string_view> pieces) override;
  Status SendMore(std::initializer_list<std::string_view> pieces) override;
  Status SendPages(const SharedPages& pages) override;
  // The socket's close then resets the connection; nothing left is sent.
  void Cut() override;

  // Sends what the socket did not take at once. Call once, after the reply is written.
  boost::asio::awaitable<Status> Flush();

 private:
  // What waits for Flush, in order: bytes, or pages when `pages` is set.
  struct Part {
    std::string bytes;
    SharedPages pages;
  };

  Status Queue(std::initializer_list<std::string_view> pieces, bool more);
  boost::asio::awaitable<Status> Write(std::string_view bytes);
  // Platform-specific:
  // How many bytes of `pieces` the socket takes without waiting; sets failed_ when it
  // cannot be written to.
  size_t SendNow(std::span<const std::string_view> pieces, bool more);
  // Sends all of `pages`, waiting for the socket as often as it is full.
  boost::asio::awaitable<Status> WritePages(const PageBuffer& pages);

  boost::asio::ip::tcp::socket& socket_;
  std::vector<Part> pending_;
  Status failed_;
  bool cut_ = false;
};

}  // namespace ziphost::http
