#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <string>

#include "http/loop_sink.h"
#include "http/page_pipe-posix.h"

namespace ziphost::http {
namespace {

namespace asio = boost::asio;

Status WriteError() { return Status::Io(std::string("write: ") + std::strerror(errno)); }

bool WouldWait() { return errno == EAGAIN || errno == EWOULDBLOCK; }

}  // namespace

// One gathered write that returns rather than wait, whatever mode the socket is in.
size_t LoopSink::SendNow(std::span<const std::string_view> pieces, bool more) {
  std::array<iovec, 8> spans{};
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
    if (!WouldWait()) failed_ = WriteError();
    return 0;
  }
}

// The socket takes references to the pages instead of a copy of the body, a pipe's worth
// at a time: the server copies nothing, and a slow client costs no buffer of ours. Like
// SendMore, the last bytes may wait in the kernel for what follows the pages.
asio::awaitable<Status> LoopSink::WritePages(const PageBuffer& pages) {
  // Splices wait for a blocking socket whatever their flags; the socket's own blocking
  // reads and writes elsewhere still wait as before.
  boost::system::error_code ec;
  socket_.native_non_blocking(true, ec);
  if (ec) co_return Status::Io("write: " + ec.message());
  std::string_view left = pages.bytes();
  PagePipe pipe(left.size());
  size_t in_pipe = 0;
  while (!left.empty() || in_pipe > 0) {
    if (in_pipe == 0) {
      iovec span{const_cast<char*>(left.data()), left.size()};
      ssize_t taken = pipe.open() ? vmsplice(pipe.write_end(), &span, 1, SPLICE_F_NONBLOCK) : -1;
      if (taken < 0 && errno == EINTR) continue;
      // No pipe to be had (out of descriptors, say): the rest goes as a copy.
      if (taken <= 0) co_return co_await Write(left);
      left.remove_prefix(static_cast<size_t>(taken));
      in_pipe = static_cast<size_t>(taken);
    }
    ssize_t moved = splice(pipe.read_end(), nullptr, socket_.native_handle(), nullptr, in_pipe,
                           SPLICE_F_MORE | SPLICE_F_NONBLOCK);
    if (moved > 0) {
      in_pipe -= static_cast<size_t>(moved);
    } else if (moved < 0 && WouldWait()) {
      co_await socket_.async_wait(asio::socket_base::wait_write,
                                  asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return Status::Io("write: " + ec.message());
    } else if (moved == 0 || errno != EINTR) {
      co_return moved < 0 ? WriteError() : Status::Io("write: the socket took nothing");
    }
  }
  co_return Status::Ok();
}

}  // namespace ziphost::http
