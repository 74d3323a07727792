#include "http/connection_registry.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

namespace ziphost::http {

ConnectionRegistry::Entry* ConnectionRegistry::Add(std::function<void()> interrupt) {
  std::lock_guard lock(mutex_);
  Entry& entry = entries_.emplace_back();
  // Lets Remove erase without a search. Callers hold the entry's address until then, so it must
  // not move as others come and go.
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
  if (next == State::kHead) {
    entry->head_progress = Clock::now().time_since_epoch().count();
  } else {
    ReleaseHead(*entry);
  }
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

bool ConnectionRegistry::HeadArrived(Entry* entry, size_t held) {
  if (!entry) return true;
  entry->head_progress = Clock::now().time_since_epoch().count();
  const size_t before = entry->head_bytes.exchange(held);
  // Unsigned arithmetic: a head that shrank adds its difference modulo the type's range.
  const size_t total = held_heads_.fetch_add(held - before) + (held - before);
  if (total > kHeldHeadsLimit) ShedHeads();
  return entry->state != State::kInterrupted;
}

void ConnectionRegistry::ReleaseHead(Entry& entry) {
  if (const size_t held = entry.head_bytes.exchange(0)) held_heads_ -= held;
}

// A head interrupted goes on counting until its connection has let it go: heads shed
// before are memory about to be freed, not room to grow into.
void ConnectionRegistry::ShedHeads() {
  std::lock_guard lock(mutex_);
  // Largest first; of equal ones, the one that has waited longest, and of those (a coarse
  // clock gives many the same tick) the one that opened first.
  std::vector<std::tuple<size_t, Clock::rep, Entry*>> heads;
  size_t freeing = 0;
  for (Entry& entry : entries_) {
    const size_t held = entry.head_bytes;
    const State state = entry.state;
    if (held > 0 && state == State::kHead) heads.emplace_back(held, entry.head_progress, &entry);
    if (state == State::kInterrupted) freeing += held;
  }
  std::stable_sort(heads.begin(), heads.end(), [](const auto& a, const auto& b) {
    return std::get<0>(a) != std::get<0>(b) ? std::get<0>(a) > std::get<0>(b)
                                            : std::get<1>(a) < std::get<1>(b);
  });
  for (const auto& [held, since, entry] : heads) {
    if (held_heads_ <= kHeldHeadsLimit + freeing) break;
    if (InterruptIf(*entry, {State::kHead})) freeing += held;
  }
}

void ConnectionRegistry::Remove(Entry* entry) {
  if (!entry) return;
  ReleaseHead(*entry);
  std::lock_guard lock(mutex_);
  entries_.erase(entry->self);
  if (entries_.empty()) emptied_.notify_all();
}

void ConnectionRegistry::OnShutdown(Entry* entry, std::function<void()> stopping) {
  if (!entry) return;
  std::lock_guard lock(mutex_);
  if (shutting_down_) return stopping();
  entry->stopping = std::move(stopping);
}

size_t ConnectionRegistry::InterruptIdle(Clock::time_point now, Clock::time_point began) {
  std::lock_guard lock(mutex_);
  const bool first_round = !shutting_down_.exchange(true);
  const bool grace_over = now - began >= kHeadGrace;
  for (Entry& entry : entries_) {
    if (first_round && entry.stopping) std::exchange(entry.stopping, nullptr)();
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

size_t ConnectionRegistry::InterruptToMakeRoom(size_t count, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Since when each candidate has been idle: waiting ones first, then stalled heads. Of
  // those idle since the same tick (a coarse clock gives many the same), the one that
  // opened first: the sort keeps the list's order.
  std::vector<std::pair<Clock::rep, Entry*>> waiting, stalled;
  const Clock::rep stalled_before = (now - kStalledHead).time_since_epoch().count();
  for (Entry& entry : entries_) {
    const State state = entry.state;
    if (state == State::kWaiting || state == State::kNew) {
      waiting.emplace_back(entry.waiting_since, &entry);
    } else if (state == State::kHead && entry.head_progress <= stalled_before) {
      stalled.emplace_back(entry.head_progress, &entry);
    }
  }
  size_t interrupted = 0;
  auto interrupt_oldest = [&](auto& candidates, std::initializer_list<State> from) {
    const size_t take = std::min(count - interrupted, candidates.size());
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < take; ++i) interrupted += InterruptIf(*candidates[i].second, from);
  };
  interrupt_oldest(waiting, {State::kWaiting, State::kNew});
  interrupt_oldest(stalled, {State::kHead});
  return interrupted;
}

bool ConnectionRegistry::InterruptIf(Entry& entry, std::initializer_list<State> from) {
  State current = entry.state;
  do {
    if (std::find(from.begin(), from.end(), current) == from.end()) return false;
  } while (!entry.state.compare_exchange_weak(current, State::kInterrupted));
  // Runs with the registry's mutex held by the caller, so the function must not call Remove.
  if (entry.interrupt) std::exchange(entry.interrupt, nullptr)();
  return true;
}

size_t ConnectionRegistry::Count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace ziphost::http
