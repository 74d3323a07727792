#include "http/socket_interrupt.h"

namespace ziphost::http {

// On POSIX the shutdown alone ends a read waiting on another thread.
void InterruptSocket(boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
}

}  // namespace ziphost::http
