#include "http/connection_registry.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace ziphost::http {

ConnectionRegistry::Entry* ConnectionRegistry::Add(std::function<void()> interrupt) {
  std::lock_guard lock(mutex_);
  Entry& entry = entries_.emplace_back();
  entry.self = std::prev(entries_.end());
  entry.waiting_since = Clock::now().time_since_epoch().count();
  entry.interrupt = std::move(interrupt);
  return &entry;
}

bool ConnectionRegistry::Enter(Entry* entry, Phase phase) {
  if (!entry) return true;
  const State next = phase == Phase::kWaiting ? State::kWaiting
                     : phase == Phase::kHead  ? State::kHead
                                              : State::kServing;
  if (next == State::kWaiting) entry->waiting_since = Clock::now().time_since_epoch().count();
  State current = entry->state;
  do {
    if (current == State::kInterrupted) return false;
  } while (!entry->state.compare_exchange_weak(current, next));
  // After the move, so that a shutdown that began meanwhile either sees the connection
  // waiting and interrupts it, or is seen here.
  return next != State::kWaiting || !shutting_down_;
}

bool ConnectionRegistry::Interrupted(const Entry* entry) const {
  return entry && entry->state == State::kInterrupted;
}

void ConnectionRegistry::Remove(Entry* entry) {
  if (!entry) return;
  std::lock_guard lock(mutex_);
  entries_.erase(entry->self);
  if (entries_.empty()) emptied_.notify_all();
}

size_t ConnectionRegistry::InterruptIdle(Clock::time_point now, Clock::time_point began) {
  std::lock_guard lock(mutex_);
  shutting_down_ = true;
  const bool grace_over = now - began >= kHeadGrace;
  for (Entry& entry : entries_) {
    if (grace_over) {
      InterruptIf(entry, {State::kWaiting, State::kNew, State::kHead});
    } else {
      InterruptIf(entry, {State::kWaiting});
    }
  }
  return entries_.size();
}

bool ConnectionRegistry::WaitUntilEmpty(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return emptied_.wait_until(lock, deadline, [this] { return entries_.empty(); });
}

size_t ConnectionRegistry::InterruptLongestWaiting(size_t count) {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<Clock::rep, Entry*>> waiting;
  for (Entry& entry : entries_) {
    const State state = entry.state;
    if (state == State::kWaiting || state == State::kNew) {
      waiting.emplace_back(entry.waiting_since, &entry);
    }
  }
  count = std::min(count, waiting.size());
  std::partial_sort(waiting.begin(), waiting.begin() + count, waiting.end());
  size_t interrupted = 0;
  for (size_t i = 0; i < count; ++i) {
    interrupted += InterruptIf(*waiting[i].second, {State::kWaiting, State::kNew});
  }
  return interrupted;
}

bool ConnectionRegistry::InterruptIf(Entry& entry, std::initializer_list<State> from) {
  State current = entry.state;
  do {
    if (std::find(from.begin(), from.end(), current) == from.end()) return false;
  } while (!entry.state.compare_exchange_weak(current, State::kInterrupted));
  if (entry.interrupt) std::exchange(entry.interrupt, nullptr)();
  return true;
}

size_t ConnectionRegistry::Count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace ziphost::http
