/*
 * Gives a listener sole use of its port by two socket options set in order.
 */
#include <winsock2.h>

#include "http/listener_options.h"

namespace ziphost::http {

void SetListenerOptions(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(false), ec);
  using ExclusiveAddressUse = boost::asio::detail::socket_option::boolean<SOL_SOCKET,
                                                                          SO_EXCLUSIVEADDRUSE>;
  // Skipped after a failure, so that `ec` keeps the first error.
  if (!ec) acceptor.set_option(ExclusiveAddressUse(true), ec);
}

}  // namespace ziphost::http
