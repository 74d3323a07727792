// The socket options a listener needs on this platform before it binds.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <string>

namespace ziphost::http {

// POSIX: SO_REUSEADDR, so a restart binds while old connections linger in TIME_WAIT.
// Windows: exclusive use, since there SO_REUSEADDR would let a second process take the
// same port.
void SetListenerOptions(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);

// Whether a failed bind means that another socket holds the address. Windows answers an
// exclusive address that is taken with "access denied" as often as with "in use".
bool IsAddressInUse(const boost::system::error_code& ec);

// The system's reason for a failed listen in words. Windows' texts for the socket codes
// are missing under Wine, and the code alone tells a user nothing.
std::string ListenErrorText(const boost::system::error_code& ec);

}  // namespace ziphost::http
