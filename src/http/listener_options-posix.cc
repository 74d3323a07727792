/*
 * Lets a listener's bind reuse an address, reporting failure through `ec`.
 */
#include "http/listener_options.h"

namespace ziphost::http {

void SetListenerOptions(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
}

}  // namespace ziphost::http
