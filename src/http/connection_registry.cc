#include "http/connection_registry.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace ziphost::http {
namespace {

// Set on each connection's thread before it serves: which registry and entry it is.
thread_local const void* own_registry = nullptr;
thread_local ConnectionRegistry::Id own_id = 0;
thread_local void* own_entry = nullptr;

}  // namespace

ConnectionRegistry::~ConnectionRegistry() {
  std::unordered_map<Id, Entry> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(entries_);
  }
  for (auto& [id, entry] : left) entry.thread.join();
}

Status ConnectionRegistry::Start(std::function<void()> interrupt, std::function<void(Id)> serve) {
  std::lock_guard lock(mutex_);
  JoinEndedLocked();
  Id id = next_id_++;
  Entry& entry = entries_[id];
  entry.waiting_since = Clock::now().time_since_epoch().count();
  entry.interrupt = std::move(interrupt);
  // The entry's thread is set under the lock, so the thread's own first call to the
  // registry finds it complete.
  try {
    entry.thread =
        std::thread(&ConnectionRegistry::Run, this, id, std::ref(entry), std::move(serve));
  } catch (const std::system_error& e) {
    // An entry without a thread would never end: the shutdown would wait for it forever.
    entries_.erase(id);
    return Status::Io(std::string("no thread for a new connection: ") + e.what());
  }
  return Status::Ok();
}

// The entry stays where it is until this thread has ended: only ended ones are erased.
void ConnectionRegistry::Run(Id id, Entry& entry, std::function<void(Id)> serve) {
  own_registry = this;
  own_id = id;
  own_entry = &entry;
  serve(id);
  std::lock_guard lock(mutex_);
  if (Entry* ended = Find(id)) {
    ended->state = State::kEnded;
    ended->interrupt = nullptr;
    ++ended_count_;
    ended_.notify_all();
  }
}

bool ConnectionRegistry::Enter(Id id, Phase phase) {
  const State next = phase == Phase::kWaiting ? State::kWaiting
                     : phase == Phase::kHead  ? State::kHead
                                              : State::kServing;
  Entry* entry = OwnEntry(id);
  std::unique_lock<std::mutex> lock;
  if (!entry) {
    lock = std::unique_lock(mutex_);
    entry = Find(id);
    if (!entry) return true;  // served outside the registry's threads (the fuzzer)
  }
  if (next == State::kWaiting) entry->waiting_since = Clock::now().time_since_epoch().count();
  State current = entry->state;
  do {
    if (current == State::kInterrupted) return false;
  } while (!entry->state.compare_exchange_weak(current, next));
  return true;
}

ConnectionRegistry::Entry* ConnectionRegistry::OwnEntry(Id id) const {
  if (own_registry != this || own_id != id) return nullptr;
  return static_cast<Entry*>(own_entry);
}

void ConnectionRegistry::Detach(Id id) {
  std::lock_guard lock(mutex_);
  if (Entry* entry = Find(id)) entry->interrupt = nullptr;
}

size_t ConnectionRegistry::InterruptIdle(Clock::time_point now, Clock::time_point began) {
  std::lock_guard lock(mutex_);
  shutting_down_ = true;
  JoinEndedLocked();
  const bool grace_over = now - began >= kHeadGrace;
  for (auto& [id, entry] : entries_) {
    if (grace_over) {
      InterruptIf(entry, {State::kWaiting, State::kNew, State::kHead});
    } else {
      InterruptIf(entry, {State::kWaiting});
    }
  }
  return entries_.size();
}

void ConnectionRegistry::WaitForAnEnd(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  ended_.wait_until(lock, deadline, [this] { return ended_count_ > 0; });
}

size_t ConnectionRegistry::InterruptLongestWaiting(size_t count) {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<Clock::rep, Entry*>> waiting;
  for (auto& [id, entry] : entries_) {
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
  if (entry.interrupt) entry.interrupt();
  entry.interrupt = nullptr;
  return true;
}

size_t ConnectionRegistry::Count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

ConnectionRegistry::Entry* ConnectionRegistry::Find(Id id) {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

// An ended thread takes the lock no more, so joining it here cannot deadlock.
void ConnectionRegistry::JoinEndedLocked() {
  for (auto it = entries_.begin(); ended_count_ > 0 && it != entries_.end();) {
    if (it->second.state == State::kEnded) {
      it->second.thread.join();
      it = entries_.erase(it);
      --ended_count_;
    } else {
      ++it;
    }
  }
}

}  // namespace ziphost::http
