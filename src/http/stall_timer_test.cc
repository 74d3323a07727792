#include "http/stall_timer.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <thread>

namespace ziphost::http {
namespace {

using std::chrono::milliseconds;

// A timer with a short limit on a loop of its own, and whether it found a stall.
struct Watched {
  boost::asio::io_context io;
  bool stalled = false;
  std::unique_ptr<StallTimer> timer =
      std::make_unique<StallTimer>(io.get_executor(), milliseconds(20), [this] { stalled = true; });

  // Runs the loop for `time`, or until the stall.
  void RunFor(milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (!stalled && std::chrono::steady_clock::now() < end) {
      io.run_one_for(milliseconds(5));
    }
    io.restart();
  }
};

// Before the stop nothing is cut, however long the client waits; once it has begun, a
// wait that goes on without the client moving is, however long before it began.
TEST(StallTimer, CutsAWaitWithoutProgressOnceWatched) {
  Watched w;
  ClientWait wait(w.timer.get());
  w.RunFor(milliseconds(100));
  EXPECT_FALSE(w.stalled);
  w.timer->WatchFromAnyThread()();
  w.RunFor(milliseconds(5000));
  EXPECT_TRUE(w.stalled);
  EXPECT_TRUE(w.timer->stalled());
}

// Waiting on something other than the client (the pool, a program) is never a stall.
TEST(StallTimer, NoWaitOnTheClientNoCut) {
  Watched w;
  w.timer->Watch();
  { ClientWait ended(w.timer.get()); }
  w.RunFor(milliseconds(100));
  EXPECT_FALSE(w.stalled);
  ClientWait unwatched(nullptr);  // a sink without a timer
  unwatched.Moved();
}

// The shutdown may tell a connection that has just ended: nothing is left to watch.
TEST(StallTimer, WatchAfterTheTimerIsGoneDoesNothing) {
  Watched w;
  auto watch = w.timer->WatchFromAnyThread();
  { ClientWait wait(w.timer.get()); }
  w.timer.reset();
  std::thread([&] { watch(); }).join();
  w.RunFor(milliseconds(100));
  EXPECT_FALSE(w.stalled);
}

}  // namespace
}  // namespace ziphost::http
