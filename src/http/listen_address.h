// Turning a "host:port" listen address into listening sockets. An empty host is every
// interface; a name is resolved and every address it gives is listened on.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sys/status.h"

namespace ziphost::http {

struct HostPort {
  std::string host;  // without brackets; empty for every interface
  unsigned short port = 0;
};

// Why listening on `address` failed, as the server tells it.
Status ListenError(std::string_view address, std::string_view why,
                   Status::Kind kind = Status::Kind::kIo);

// "localhost:17132" -> {"localhost", 17132}; "[::1]:80" -> {"::1", 80}. A missing or
// out-of-range port, or an IPv6 address without brackets, is an error.
Result<HostPort> SplitHostPort(std::string_view address);

// True when listening on `address` (as OpenListeners takes it) lets other machines
// connect: every interface (an empty host), or a host that stands for an address other
// than a loopback one. False for an address that does not resolve, where nothing listens.
bool ReachesBeyondLoopback(std::string_view address);

// Listening sockets (with the platform's listener options) for every address `address` stands for,
// all on one port (the first one's, when the port is 0). An error when none of them could be
// opened.
Result<std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>>> OpenListeners(
    boost::asio::io_context& io, std::string_view address);

// What differs by platform:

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
