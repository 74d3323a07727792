// The socket options a listener needs on this platform before it binds.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace ziphost::http {

// POSIX: SO_REUSEADDR, so a restart binds while old connections linger in TIME_WAIT.
// Windows: exclusive use, since there SO_REUSEADDR would let a second process take the
// same port.
void SetListenerOptions(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);

}  // namespace ziphost::http
