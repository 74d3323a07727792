// ReplySink: the bytes of one reply on their way to a connection's socket, which only the
// connection's event loop touches. What a handler writes on the pool is queued: bytes as
// a copy, pages and shared bytes by reference. On the loop each piece goes to the socket
// at once as far as the socket takes it without waiting, and the rest is queued; a
// SendMore waits for the call after it, so that a short reply leaves in one write. Flush,
// which the loop awaits, sends the whole queue in gathered writes as the socket becomes
// writable; its waits for the client are the stall timer's to watch. One reply at a time.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/framed_response_writer.h"
#include "http/stall_timer.h"
#include "sys/page_buffer.h"
#include "sys/status.h"

namespace ziphost::http {

class ReplySink final : public OutputSink {
 public:
  // `stall`, unless null, is told of each wait for the client and of its progress.
  explicit ReplySink(boost::asio::ip::tcp::socket& socket, StallTimer* stall = nullptr)
      : socket_(socket), stall_(stall) {}

  // Whether the calls come from the socket's loop, which may send at once; they do until
  // told otherwise.
  void set_on_loop(bool on_loop);

  Status Send(std::initializer_list<std::string_view> pieces) override;
  Status SendMore(std::initializer_list<std::string_view> pieces) override;
  Status SendPages(const SharedPages& pages) override;
  Status SendShared(std::initializer_list<std::string_view> before, const SharedBytes& shared,
                    bool more) override;
  // Nothing more is sent, and the socket's close resets the connection.
  void Cut() override;

  // Sends what waits. On the loop only; may be called again as more is written.
  boost::asio::awaitable<Status> Flush();

 private:
  // What waits for Flush, in order: a copy of bytes, pages when `pages` is set, or shared
  // bytes when `shared` holds some.
  struct Part {
    std::string bytes;
    SharedPages pages;
    SharedBytes shared;
  };

  // A SendMore on the loop, held to go out with the call after it: its bytes copied when
  // they are few, its shared bytes by reference.
  struct Held {
    std::array<char, 1024> bytes;
    size_t size = 0;
    SharedBytes shared;
    bool any() const { return size > 0 || !shared.bytes.empty(); }
    void Clear() {
      size = 0;
      shared = {};
    }
  };
  // The most pieces one call sends: its own, after what was held (its copied bytes as one).
  static constexpr size_t kMostPieces = 12;

  // `shared`, when set, is sent after `pieces`, and what waits of it waits by reference.
  Status Queue(std::initializer_list<std::string_view> pieces, bool more,
               const SharedBytes* shared = nullptr);
  // Holds a SendMore of `pieces` and `shared`, unless its bytes are too many to copy.
  bool Hold(std::initializer_list<std::string_view> pieces, const SharedBytes* shared);
  // What is held joins the queue, for Flush.
  void QueueHeld();
  // Sends all that waits, as the socket takes it.
  boost::asio::awaitable<Status> WritePending();
  // Platform-specific: how many bytes of `pieces` the socket takes without waiting; sets
  // failed_ when it cannot be written to.
  size_t SendNow(std::span<const std::string_view> pieces, bool more);

  boost::asio::ip::tcp::socket& socket_;
  StallTimer* const stall_;
  std::vector<Part> pending_;
  Held held_;
  Status failed_;
  bool cut_ = false;
  bool on_loop_ = true;
};

}  // namespace ziphost::http
