// One accepted connection: its requests are read, routed and answered one after another
// on the calling thread, with blocking I/O, until either side ends it.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "http/connection_registry.h"
#include "http/request.h"

namespace ziphost::http {

// Serves `socket` until it closes, and closes it; tells `registry` (under `id`) when a request
// begins and ends. Handler exceptions are caught and logged here; nothing escapes.
void ServeConnection(boost::asio::ip::tcp::socket& socket, const Handler& handler,
                     ConnectionRegistry& registry, ConnectionRegistry::Id id);

}  // namespace ziphost::http
