/*
 * Offers the socket a reply's pieces in one call and reports the bytes taken, from which Queue
 * works out what must wait.
 */
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "http/reply_sink.h"

namespace ziphost::http {
namespace {

Status WriteError() { return Status::Io(std::string("write: ") + std::strerror(errno)); }

bool WouldWait() { return errno == EAGAIN || errno == EWOULDBLOCK; }

}  // namespace

// One gathered write that returns rather than wait, whatever mode the socket is in.
size_t ReplySink::SendNow(std::span<const std::string_view> pieces, bool more) {
  // Queue passes at most kMostPieces pieces, so they fit this array.
  std::array<iovec, kMostPieces> spans{};
  for (size_t i = 0; i < pieces.size(); ++i) {
    spans[i] = {const_cast<char*>(pieces[i].data()), pieces[i].size()};
  }
  msghdr message{};
  message.msg_iov = spans.data();
  message.msg_iovlen = pieces.size();
  const int flags = MSG_DONTWAIT | MSG_NOSIGNAL | (more ? MSG_MORE : 0);
  for (;;) {
    ssize_t sent = sendmsg(socket_.native_handle(), &message, flags);
    if (sent >= 0) return static_cast<size_t>(sent);
    if (errno == EINTR) continue;
    // A full socket is no failure: failed_ stays as it was, and the 0 makes Queue keep every byte
    // for Flush.
    if (!WouldWait()) failed_ = WriteError();
    return 0;
  }
}

}  // namespace ziphost::http
