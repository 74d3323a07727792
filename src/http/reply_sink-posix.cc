#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <string>

#include "http/page_send-posix.h"
#include "http/reply_sink.h"

namespace ziphost::http {
namespace {

namespace asio = boost::asio;

Status WriteError() { return Status::Io(std::string("write: ") + std::strerror(errno)); }

bool WouldWait() { return errno == EAGAIN || errno == EWOULDBLOCK; }

}  // namespace

// One gathered write that returns rather than wait, whatever mode the socket is in.
size_t ReplySink::SendNow(std::span<const std::string_view> pieces, bool more) {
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

// The pages go as the socket takes them, copied or referenced as PageSend finds best: a
// slow client costs no buffer of ours.
asio::awaitable<Status> ReplySink::WritePages(const PageBuffer& pages) {
  // Splices wait for a blocking socket whatever their flags.
  boost::system::error_code ec;
  socket_.native_non_blocking(true, ec);
  if (ec) co_return Status::Io("write: " + ec.message());
  PageSend send(pages.bytes(), socket_.native_handle());
  ClientWait wait(stall_);
  for (;;) {
    Result<PageSend::Next> next = send.Step();
    if (!next.ok()) co_return next.status();
    if (*next == PageSend::Next::kDone) co_return Status::Ok();
    if (*next == PageSend::Next::kCopyTheRest) co_return co_await Write(send.rest());
    co_await socket_.async_wait(asio::socket_base::wait_write,
                                asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return Status::Io("write: " + ec.message());
    wait.Moved();  // the socket has room again: the client took some
  }
}

}  // namespace ziphost::http
