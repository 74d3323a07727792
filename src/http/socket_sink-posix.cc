#include <poll.h>
#include <sys/sendfile.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "http/socket_sink.h"

namespace ziphost::http {

// The kernel hands the file's pages to the socket: the body is never copied through
// user space, and a slow client costs no buffer of ours.
Status SocketSink::SendFile(const SealedFile& file, std::string_view) {
  const int socket = socket_.native_handle();
  off_t offset = 0;
  size_t left = file.size();
  while (left > 0) {
    ssize_t sent = sendfile(socket, file.fd(), &offset, left);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A socket left non-blocking: wait until it takes more.
      pollfd writable{.fd = socket, .events = POLLOUT, .revents = 0};
      if (poll(&writable, 1, -1) < 0 && errno != EINTR) {
        return Status::Io(std::string("write: ") + std::strerror(errno));
      }
      continue;
    }
    if (sent < 0) return Status::Io(std::string("write: ") + std::strerror(errno));
    if (sent == 0) return Status::Io("write: the body's file ended early");
    left -= static_cast<size_t>(sent);
  }
  return Status::Ok();
}

}  // namespace ziphost::http
