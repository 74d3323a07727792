// One accepted connection: its requests are read, routed and answered one after another
// on the calling thread, with blocking I/O, until either side ends it.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>

#include "http/connection_registry.h"
#include "http/response_writer.h"

namespace ziphost::http {

// How long a connection closed on an error or an unread body stays half-open, so that
// the client reads the reply before the unread input makes the kernel reset the socket.
inline constexpr std::chrono::milliseconds kCloseLinger{500};

// Serves `socket` until it closes, and closes it; tells `registry` (under `id`) when a request
// begins and ends. Handler exceptions are caught and logged here; nothing escapes.
// `close_linger` is kCloseLinger except over transports that never reset (the fuzzer's
// socket pair).
void ServeConnection(boost::asio::ip::tcp::socket& socket, const Handler& handler,
                     ConnectionRegistry& registry, ConnectionRegistry::Id id,
                     std::chrono::milliseconds close_linger = kCloseLinger);

}  // namespace ziphost::http
