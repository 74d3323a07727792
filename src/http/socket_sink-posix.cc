#include <poll.h>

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

}  // namespace

// The pages go as the socket takes them, copied or referenced as PageSend finds best: a
// slow client costs no buffer of ours.
Status SocketSink::SendPages(const SharedPages& pages) {
  PageSend send(pages->bytes(), socket_.native_handle());
  for (;;) {
    Result<PageSend::Next> next = send.Step();
    if (!next.ok()) return next.status();
    if (*next == PageSend::Next::kDone) return Status::Ok();
    if (*next == PageSend::Next::kCopyTheRest) return SendMore({send.rest()});
    if (Status ready = AwaitWritable(socket_.native_handle()); !ready.ok()) return ready;
  }
}

}  // namespace ziphost::http
