// One accepted connection, as a coroutine on its event loop: its requests are read,
// routed and answered one after another until either side ends it. Every read and write
// of its socket happens on the loop. The handler is asked on the loop first, in the mode
// that must not wait; when it declines, it runs on the pool while the loop awaits it, and
// what it wrote, pulls and takes the loop then sends, pulls and reads.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>

#include "http/connection_registry.h"
#include "http/response_writer.h"

namespace ziphost::http {

// How long a connection closed on an error or an unread body stays half-open, so that
// the client reads the reply before the unread input makes the kernel reset the socket.
inline constexpr std::chrono::milliseconds kCloseLinger{500};

// What every connection of a server shares.
struct ConnectionShared {
  const Handler& handler;
  ConnectionRegistry& registry;
  boost::asio::any_io_executor pool;  // where the handler runs when it would wait
  // kCloseLinger except over transports that never reset (the fuzzer's socket pair).
  std::chrono::milliseconds close_linger = kCloseLinger;
};

// Serves `socket` until it closes, and closes it; tells the registry (under `entry`, which
// it removes before the close) when a request begins and ends. Handler exceptions are caught and
// logged here; nothing escapes.
boost::asio::awaitable<void> ServeConnection(boost::asio::ip::tcp::socket& socket,
                                             const ConnectionShared& shared,
                                             ConnectionRegistry::Entry* entry);

}  // namespace ziphost::http
