// The open connections, each on a thread of its own, and whether each is between
// requests. The graceful shutdown asks it to interrupt the idle ones until none is left.
// Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "sys/status.h"

namespace ziphost::http {

class ConnectionRegistry {
 public:
  using Clock = std::chrono::steady_clock;
  using Id = uint64_t;

  // How long a connection that has sent nothing since it opened is left alone.
  static constexpr Clock::duration kSilentGrace = std::chrono::seconds(5);

  ConnectionRegistry() = default;
  ~ConnectionRegistry();  // REQUIRES: no connection left (InterruptIdle returned 0)
  ConnectionRegistry(const ConnectionRegistry&) = delete;
  ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;

  // Runs `serve(id)` on a new thread. `interrupt` breaks the connection's blocking read;
  // it is called with the registry locked, and never after Detach(id). When the system
  // refuses a thread (its limit on a user's threads, or no address space for a stack),
  // returns why, and keeps neither function: the connection is the caller's to close.
  Status Start(std::function<void()> interrupt, std::function<void(Id)> serve);

  // A request has begun (its first byte arrived) or ended.
  void SetActive(Id id, bool active);
  // The connection is about to close its socket: `interrupt` must not be called any more.
  void Detach(Id id);

  // Interrupts every connection that is idle (between requests, or silent since it opened
  // for longer than kSilentGrace) and joins the threads that have ended. Returns how many
  // connections are left.
  size_t InterruptIdle(Clock::time_point now);
  // Joins the threads of connections that have ended.
  void JoinEnded();
  // True from the first InterruptIdle on: connections stop keeping alive.
  const std::atomic<bool>& ShuttingDownFlag() const { return shutting_down_; }

 private:
  enum class State { kNew, kActive, kIdle, kEnded };
  struct Entry {
    // Written without the lock by the connection's own thread (SetActive), read under it.
    std::atomic<State> state = State::kNew;
    Clock::time_point opened;
    std::function<void()> interrupt;  // empty once detached or used
    std::thread thread;
  };

  // The body of a connection's thread: serves, then marks the entry ended.
  void Run(Id id, Entry& entry, std::function<void(Id)> serve);
  Entry* Find(Id id);  // REQUIRES: mutex_ held
  // The entry of the connection that the calling thread serves, if it is `id` of this
  // registry: a request's SetActive then takes no lock.
  Entry* OwnEntry(Id id) const;
  void JoinEndedLocked();

  mutable std::mutex mutex_;
  std::unordered_map<Id, Entry> entries_;  // GUARDED_BY(mutex_)
  Id next_id_ = 1;                         // GUARDED_BY(mutex_)
  std::atomic<bool> shutting_down_ = false;
};

}  // namespace ziphost::http
