/*
 * Makes a listener the sole owner of its port and puts the two errors a taken port gives into
 * words of its own.
 */
#include <winsock2.h>

#include <boost/asio/error.hpp>

#include "http/listen_address.h"

namespace ziphost::http {

void SetListenerOptions(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(false), ec);
  using ExclusiveAddressUse =
      boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  // Reuse is turned off first, as the two options exclude each other.
  if (!ec) acceptor.set_option(ExclusiveAddressUse(true), ec);
}

bool IsAddressInUse(const boost::system::error_code& ec) {
  return ec == boost::asio::error::address_in_use || ec == boost::asio::error::access_denied;
}

std::string ListenErrorText(const boost::system::error_code& ec) {
  // The number stays for looking up: "address already in use (10048)".
  const std::string code = " (" + std::to_string(ec.value()) + ")";
  if (ec == boost::asio::error::address_in_use) return "address already in use" + code;
  if (ec == boost::asio::error::access_denied) {
    return "access denied: the port is in use or reserved" + code;
  }
  return ec.message();
}

}  // namespace ziphost::http
