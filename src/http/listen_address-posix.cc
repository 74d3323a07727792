/*
 * Turns on address reuse ahead of the bind, and takes both the in-use test and the error text
 * straight from the system's code.
 */
#include <boost/asio/error.hpp>

#include "http/listen_address.h"

namespace ziphost::http {

void SetListenerOptions(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
}

bool IsAddressInUse(const boost::system::error_code& ec) {
  return ec == boost::asio::error::address_in_use;
}

std::string ListenErrorText(const boost::system::error_code& ec) { return ec.message(); }

}  // namespace ziphost::http
