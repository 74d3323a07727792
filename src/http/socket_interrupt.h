// Ending a connection's wait for input on its socket, from another thread,
// so that a graceful shutdown can end an idle connection.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace ziphost::http {

// Shuts the socket down both ways and makes a read waiting on it end with an error.
// Never closes it: the connection's loop still owns the socket.
void InterruptSocket(boost::asio::ip::tcp::socket& socket);

}  // namespace ziphost::http
