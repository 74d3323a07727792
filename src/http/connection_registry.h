// The open connections, each on a thread of its own, and where each stands: waiting for a
// request, receiving a request head, or serving a request. The graceful shutdown asks it
// to interrupt those without a request under way until none is left; a shortage of
// descriptors asks it for room. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "sys/status.h"

namespace ziphost::http {

class ConnectionRegistry {
 public:
  using Clock = std::chrono::steady_clock;
  using Id = uint64_t;

  // Where a connection stands, as its own thread tells it.
  enum class Phase {
    kWaiting,  // between requests: no byte of the next one yet
    kHead,     // a request head has begun to arrive and is not whole yet
    kServing,  // a whole head arrived: the request is under way until its reply is sent
  };

  // How long, once the shutdown has begun, a request head that has not arrived whole (or
  // not begun, on a connection that has sent nothing yet) is given to complete.
  static constexpr Clock::duration kHeadGrace = std::chrono::seconds(1);

  ConnectionRegistry() = default;
  ~ConnectionRegistry();  // REQUIRES: no connection left (InterruptIdle returned 0)
  ConnectionRegistry(const ConnectionRegistry&) = delete;
  ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;

  // Runs `serve(id)` on a new thread. `interrupt` breaks the connection's blocking read;
  // it is called with the registry locked, and never after Detach(id). When the system
  // refuses a thread (its limit on a user's threads, or no address space for a stack),
  // returns why, and keeps neither function: the connection is the caller's to close.
  Status Start(std::function<void()> interrupt, std::function<void(Id)> serve);

  // The connection `id` has moved on to `phase`. False when it has been interrupted
  // instead: it is to close without serving anything more.
  bool Enter(Id id, Phase phase);
  // The connection is about to close its socket: `interrupt` must not be called any more.
  void Detach(Id id);

  // The shutdown's round, which began at `began`: interrupts every connection that is
  // waiting between requests and, from kHeadGrace after `began` on, every one whose request
  // head has not arrived whole; joins the threads that have ended. Returns how many
  // connections are left.
  size_t InterruptIdle(Clock::time_point now, Clock::time_point began);
  // Waits until a connection's thread has ended, or until `deadline`.
  void WaitForAnEnd(Clock::time_point deadline);
  // Interrupts up to `count` of the connections waiting between requests, those that have
  // waited longest first, and gives how many. Never one with a head or request under way.
  size_t InterruptLongestWaiting(size_t count);
  // How many connections are open (or ending).
  size_t Count() const;
  // True from the first InterruptIdle on: connections stop keeping alive.
  const std::atomic<bool>& ShuttingDownFlag() const { return shutting_down_; }

 private:
  // kNew: opened, nothing received yet; the shutdown gives it the grace of a head, a
  // shortage of descriptors counts it as waiting.
  enum class State { kNew, kWaiting, kHead, kServing, kInterrupted, kEnded };
  struct Entry {
    // Moved on by the connection's own thread without the lock (Enter); moved to
    // kInterrupted under the lock. Each side moves it by compare-and-swap, so that a
    // request that has just begun is never interrupted.
    std::atomic<State> state = State::kNew;
    // Since when it has waited between requests (or since it opened), in Clock ticks.
    std::atomic<Clock::rep> waiting_since{0};
    std::function<void()> interrupt;  // empty once detached
    std::thread thread;
  };

  // The body of a connection's thread: serves, then marks the entry ended.
  void Run(Id id, Entry& entry, std::function<void(Id)> serve);
  Entry* Find(Id id);  // REQUIRES: mutex_ held
  // The entry of the connection that the calling thread serves, if it is `id` of this
  // registry: a request's Enter then takes no lock.
  Entry* OwnEntry(Id id) const;
  // Interrupts `entry` if it still stands in one of `from`. REQUIRES: mutex_ held
  bool InterruptIf(Entry& entry, std::initializer_list<State> from);
  void JoinEndedLocked();

  mutable std::mutex mutex_;
  std::condition_variable ended_;          // a thread has marked its entry ended
  std::unordered_map<Id, Entry> entries_;  // GUARDED_BY(mutex_)
  Id next_id_ = 1;                         // GUARDED_BY(mutex_)
  size_t ended_count_ = 0;                 // GUARDED_BY(mutex_): kEnded, not yet joined
  std::atomic<bool> shutting_down_ = false;
};

}  // namespace ziphost::http
