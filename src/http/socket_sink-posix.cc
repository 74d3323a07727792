#include <poll.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "http/page_pipe-posix.h"
#include "http/socket_sink.h"

namespace ziphost::http {
namespace {

Status WriteError() { return Status::Io(std::string("write: ") + std::strerror(errno)); }

// A socket left non-blocking: wait until it takes more.
Status AwaitWritable(int socket) {
  pollfd writable{.fd = socket, .events = POLLOUT, .revents = 0};
  if (poll(&writable, 1, -1) < 0 && errno != EINTR) return WriteError();
  return Status::Ok();
}

// Moves all `size` bytes in the pipe to the socket. Like SendMore: the reply goes on after
// its pages (a chunked body's end at least), so the kernel may hold their last bytes back
// to leave in one packet with what follows, and the client wakes once for them.
Status Drain(PagePipe& pipe, int socket, size_t size) {
  while (size > 0) {
    ssize_t moved = splice(pipe.read_end(), nullptr, socket, nullptr, size, SPLICE_F_MORE);
    if (moved < 0 && errno == EINTR) continue;
    if (moved < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (Status ready = AwaitWritable(socket); !ready.ok()) return ready;
      continue;
    }
    if (moved <= 0) return moved < 0 ? WriteError() : Status::Io("write: the socket took nothing");
    size -= static_cast<size_t>(moved);
  }
  return Status::Ok();
}

}  // namespace

// The socket takes references to the pages instead of a copy of the body: the server
// copies nothing, and a slow client costs no buffer of ours.
Status SocketSink::SendPages(const SharedPages& pages) {
  std::string_view left = pages->bytes();
  PagePipe pipe(left.size());
  while (!left.empty()) {
    iovec span{const_cast<char*>(left.data()), left.size()};
    ssize_t taken = pipe.open() ? vmsplice(pipe.write_end(), &span, 1, 0) : -1;
    if (taken < 0 && errno == EINTR) continue;
    // No pipe to be had (out of descriptors, say): the rest goes as a copy.
    if (taken <= 0) return SendMore({left});
    left.remove_prefix(static_cast<size_t>(taken));
    Status moved = Drain(pipe, socket_.native_handle(), static_cast<size_t>(taken));
    if (!moved.ok()) return moved;
  }
  return Status::Ok();
}

}  // namespace ziphost::http
