#include "http/socket_sink.h"

#include <array>
#include <span>

namespace ziphost::http {
namespace {

namespace asio = boost::asio;

#ifdef MSG_MORE
constexpr int kMoreToCome = MSG_MORE;
#else
constexpr int kMoreToCome = 0;  // the platform sends every write at once
#endif

}  // namespace

Status SocketSink::Send(std::initializer_list<std::string_view> pieces) {
  return Gathered(pieces, 0);
}

Status SocketSink::SendMore(std::initializer_list<std::string_view> pieces) {
  return Gathered(pieces, kMoreToCome);
}

// Lingering for no time makes the close a reset: the client reads an error rather than
// an end of stream that an HTTP/1.0 body would pass for its whole.
void SocketSink::Cut() {
  boost::system::error_code ignored;
  socket_.set_option(asio::socket_base::linger(true, 0), ignored);
}

Status SocketSink::Gathered(std::initializer_list<std::string_view> pieces, int flags) {
  std::array<asio::const_buffer, 8> buffers;
  size_t count = 0;
  for (std::string_view piece : pieces) {
    if (!piece.empty() && count < buffers.size()) {
      buffers[count++] = asio::buffer(piece.data(), piece.size());
    }
  }
  std::span<asio::const_buffer> left(buffers.data(), count);
  while (!left.empty()) {
    boost::system::error_code ec;
    size_t sent = socket_.send(left, flags, ec);
    if (ec) return Status::Io("write: " + ec.message());
    while (!left.empty() && sent >= left.front().size()) {
      sent -= left.front().size();
      left = left.subspan(1);
    }
    if (sent > 0) left.front() += sent;
  }
  return Status::Ok();
}

}  // namespace ziphost::http
