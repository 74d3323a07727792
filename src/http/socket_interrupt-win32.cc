#include <windows.h>

#include "http/socket_interrupt.h"

namespace ziphost::http {

// On Windows a shutdown does not end a read under way on the completion port; cancelling
// the I/O on the socket's handle does, and the read ends with "operation aborted".
void InterruptSocket(boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  CancelIoEx(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(socket.native_handle())), nullptr);
}

}  // namespace ziphost::http
