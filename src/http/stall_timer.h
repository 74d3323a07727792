// StallTimer: once the server has begun to stop, ends a request whose client has taken or
// sent nothing for a while as the connection waits on it, so that a client that neither
// reads nor sends cannot hold the stop; a client that moves is awaited however long it
// takes. Waits on anything but the client (the pool, a program run after an export) are
// never cut. Until the stop, it costs nothing: no timer runs. Not thread-safe: it lives on
// its connection's loop, which alone calls it, but WatchFromAnyThread's result.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace ziphost::http {

class StallTimer {
 public:
  using Clock = std::chrono::steady_clock;

  // `on_stall` is called once, on `loop`, when a wait on the client has gone `limit`
  // without the client moving, once Watch has been called.
  StallTimer(boost::asio::any_io_executor loop, Clock::duration limit,
             std::function<void()> on_stall);
  ~StallTimer() = default;
  StallTimer(const StallTimer&) = delete;
  StallTimer& operator=(const StallTimer&) = delete;

  // From now on, a wait on the client that lasts `limit` without moving is a stall.
  void Watch();
  // Watch, called from any thread: posted to the loop, and dropped if the timer is gone.
  std::function<void()> WatchFromAnyThread() const;
  // Whether on_stall has been called.
  bool stalled() const;

 private:
  friend class ClientWait;
  struct State;

  std::shared_ptr<State> state_;
};

// One wait on the client: a read or a write that has not finished, from its start to its
// end. A null timer watches nothing. REQUIRES: the timer outlives the wait.
class ClientWait {
 public:
  explicit ClientWait(StallTimer* timer);
  ~ClientWait();
  ClientWait(const ClientWait&) = delete;
  ClientWait& operator=(const ClientWait&) = delete;

  // The client took or sent some bytes: the wait starts anew.
  void Moved();

 private:
  StallTimer* const timer_;
};

}  // namespace ziphost::http
