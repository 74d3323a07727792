#include "http/connection_registry.h"

#include <string>
#include <system_error>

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
  entry.opened = Clock::now();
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
  }
}

void ConnectionRegistry::SetActive(Id id, bool active) {
  const State state = active ? State::kActive : State::kIdle;
  if (Entry* own = OwnEntry(id)) {
    own->state = state;
    return;
  }
  std::lock_guard lock(mutex_);
  if (Entry* entry = Find(id)) entry->state = state;
}

ConnectionRegistry::Entry* ConnectionRegistry::OwnEntry(Id id) const {
  if (own_registry != this || own_id != id) return nullptr;
  return static_cast<Entry*>(own_entry);
}

void ConnectionRegistry::Detach(Id id) {
  std::lock_guard lock(mutex_);
  if (Entry* entry = Find(id)) entry->interrupt = nullptr;
}

size_t ConnectionRegistry::InterruptIdle(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  shutting_down_ = true;
  JoinEndedLocked();
  for (auto& [id, entry] : entries_) {
    const State state = entry.state;
    bool idle =
        state == State::kIdle || (state == State::kNew && now - entry.opened > kSilentGrace);
    if (idle && entry.interrupt) {
      entry.interrupt();
      entry.interrupt = nullptr;
    }
  }
  return entries_.size();
}

void ConnectionRegistry::JoinEnded() {
  std::lock_guard lock(mutex_);
  JoinEndedLocked();
}

ConnectionRegistry::Entry* ConnectionRegistry::Find(Id id) {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

// An ended thread takes the lock no more, so joining it here cannot deadlock.
void ConnectionRegistry::JoinEndedLocked() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.state == State::kEnded) {
      it->second.thread.join();
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace ziphost::http
