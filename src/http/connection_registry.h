// The open connections and where each stands: waiting for a request, receiving a request
// head, or serving a request. The graceful shutdown asks it to interrupt those without a
// request under way until none is left, and tells those with one that the stop has begun
// (they then watch their clients); a shortage of descriptors asks it for room; heads that
// together hold too much memory lose the largest of them.
// Thread-safe: connections run on several event loops, the shutdown on a thread of its own.
// An interrupt is each connection's own to carry out on its loop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <list>
#include <mutex>

namespace ziphost::http {

class ConnectionRegistry {
 public:
  using Clock = std::chrono::steady_clock;
  class Entry;  // one connection's record; its address is its identity

  // Where a connection stands, as it tells it itself.
  enum class Phase {
    kWaiting,  // between requests: no byte of the next one yet
    kHead,     // a request head has begun to arrive and is not whole yet
    kServing,  // a whole head arrived: the request is under way until its reply is sent
  };

  // How long, once the shutdown has begun, a request head that has not arrived whole (or
  // not begun, on a connection that has sent nothing yet) is given to complete.
  static constexpr Clock::duration kHeadGrace = std::chrono::seconds(1);
  // How long a head must have gone without a byte before a shortage of descriptors may
  // close it: a head still arriving is a client being served.
  static constexpr Clock::duration kStalledHead = std::chrono::seconds(1);
  // What the unfinished heads of all connections may hold together. Each head may hold up
  // to its own limit; past this, heads are closed, the largest first.
  static constexpr size_t kHeldHeadsLimit = 64 << 20;
  // How long, once the shutdown has begun, a request may wait on its client without the
  // client taking or sending a byte before it is closed.
  static constexpr Clock::duration kStalledRequest = std::chrono::seconds(5);

  ConnectionRegistry() = default;
  ~ConnectionRegistry() = default;  // REQUIRES: no connection left (InterruptIdle returned 0)
  ConnectionRegistry(const ConnectionRegistry&) = delete;
  ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;

  // A connection opened. `interrupt` ends its wait for input; it is called with the
  // registry locked, from any thread, and never after Remove.
  Entry* Add(std::function<void()> interrupt);
  // The connection `entry` has moved on to `phase`. False when it has been interrupted
  // instead, or is to wait between requests while the shutdown is under way: it is to
  // close without serving anything more. A null `entry` is a connection served outside
  // any registry (the fuzzer's): never interrupted.
  bool Enter(Entry* entry, Phase phase);
  // Whether `entry` has been interrupted: checked before a connection's first wait, as
  // an interrupt before that wait has nothing to end.
  bool Interrupted(const Entry* entry) const;
  // The connection `entry`, receiving a request head, holds `held` bytes of it now, the
  // last of them just arrived. False when it has been interrupted instead, now or before:
  // it is to close. Past kHeldHeadsLimit it interrupts the largest heads until they fit.
  bool HeadArrived(Entry* entry, size_t held);
  // The connection is about to close its socket: it is forgotten.
  void Remove(Entry* entry);
  // `stopping` is called (with the registry locked, from any thread) when the shutdown
  // begins, or at once if it has: the connection's request then watches its client. Never
  // after Remove.
  void OnShutdown(Entry* entry, std::function<void()> stopping);
  // A request was closed during the shutdown: its client took or sent nothing for
  // kStalledRequest.
  void CountStalled() { ++stalled_; }
  size_t stalled() const { return stalled_; }

  // The shutdown's round, which began at `began`: interrupts every connection that is
  // waiting between requests and, from kHeadGrace after `began` on, every one whose request
  // head has not arrived whole. Returns how many connections are left.
  size_t InterruptIdle(Clock::time_point now, Clock::time_point began);
  // Waits until no connection is left, or until `deadline`; true when none is left.
  bool WaitUntilEmpty(Clock::time_point deadline);
  // Interrupts up to `count` connections to make room, and gives how many: those waiting
  // between requests, longest waiting first, then heads that have made no progress for
  // kStalledHead, the longest stalled first. Never a request under way.
  size_t InterruptToMakeRoom(size_t count, Clock::time_point now);
  // How many connections are open.
  size_t Count() const;
  // True from the first InterruptIdle on: connections stop keeping alive.
  const std::atomic<bool>& ShuttingDownFlag() const { return shutting_down_; }

 private:
  // kNew: opened, nothing received yet; the shutdown gives it the grace of a head, a
  // shortage of descriptors counts it as waiting.
  enum class State { kNew, kWaiting, kHead, kServing, kInterrupted };

  // Interrupts `entry` if it still stands in one of `from`. REQUIRES: mutex_ held
  static bool InterruptIf(Entry& entry, std::initializer_list<State> from);
  // The head `entry` holds is no longer counted.
  void ReleaseHead(Entry& entry);
  // Interrupts the largest heads until those left fit in kHeldHeadsLimit.
  void ShedHeads();

  mutable std::mutex mutex_;
  std::condition_variable emptied_;  // the last connection has been removed
  std::list<Entry> entries_;         // GUARDED_BY(mutex_); in the order they opened
  // The bytes all unfinished heads hold: the sum of the entries' head_bytes.
  std::atomic<size_t> held_heads_ = 0;
  std::atomic<bool> shutting_down_ = false;
  std::atomic<size_t> stalled_ = 0;  // requests closed by CountStalled's rule
};

class ConnectionRegistry::Entry {
 private:
  friend class ConnectionRegistry;
  // Moved on by the connection itself without the lock (Enter); moved to kInterrupted
  // under the lock. Each side moves it by compare-and-swap, so that a request that has
  // just begun is never interrupted.
  std::atomic<State> state = State::kNew;
  // Since when it has waited between requests (or since it opened), in Clock ticks.
  std::atomic<Clock::rep> waiting_since{0};
  // While it receives a head: when its last byte arrived, in Clock ticks, and how many
  // bytes of it are held (counted in held_heads_).
  std::atomic<Clock::rep> head_progress{0};
  std::atomic<size_t> head_bytes{0};
  std::function<void()> interrupt;  // empty once called
  std::function<void()> stopping;   // what the shutdown tells the connection first
  std::list<Entry>::iterator self;  // where it stands in entries_
};

}  // namespace ziphost::http
