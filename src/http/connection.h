// One accepted connection, as a coroutine on its event loop: its requests are read,
// routed and answered one after another until either side ends it. A handler that
// answers from memory runs on the loop; any other runs on the blocking pool while the
// loop awaits it, its reads and writes then blocking that pool thread alone.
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
  const AnswersAtOnce& answers_at_once;  // empty: every request goes to the pool
  ConnectionRegistry& registry;
  boost::asio::any_io_executor pool;  // where handlers that may block run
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
