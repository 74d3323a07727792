#include "ziphandler/entry_cache.h"

#include <new>
#include <utility>

namespace ziphost {
namespace {

// The lock is held for a lookup in the map and a move in the list. A thread that finds it
// taken tries again for about as long before it sleeps: being put to sleep and woken
// costs a reply far more, and with many replies a second one lookup in ten or so finds
// the lock taken.
std::unique_lock<std::mutex> LockSoon(std::mutex& mutex) {
  for (int tries = 0; tries < 100; ++tries) {
    if (mutex.try_lock()) return std::unique_lock(mutex, std::adopt_lock);
  }
  return std::unique_lock(mutex);
}

}  // namespace

EntryCache::EntryCache(const zip::Archive& archive, Limits limits)
    : archive_(archive), limits_(limits) {}

Result<EntryCache::Buffer> EntryCache::Get(uint32_t index) {
  const zip::Entry& entry = archive_.entries()[index];
  if (entry.uncompressed_size > limits_.entry_bytes ||
      entry.uncompressed_size > limits_.total_bytes) {
    return ReadNow(index, false);
  }
  std::optional<std::promise<Result<Buffer>>> promise;  // set when this thread reads it first
  Pending pending;                                      // another thread's first read of this entry
  {
    auto lock = LockSoon(mutex_);
    auto [it, inserted] = slots_.try_emplace(index);
    Slot& slot = it->second;
    if (inserted) {
      slot.pending = promise.emplace().get_future().share();
    } else if (slot.data) {
      lru_.splice(lru_.begin(), lru_, slot.lru);
      return slot.data;
    } else {
      pending = slot.pending;
    }
  }
  if (pending.valid()) return pending.get();
  return Fill(index, *promise);
}

// The first read of an entry: its result goes to the threads waiting for it, and, when
// good, into the map.
Result<EntryCache::Buffer> EntryCache::Fill(uint32_t index, std::promise<Result<Buffer>>& promise) {
  Result<Buffer> result = ReadNow(index, true);
  {
    auto lock = LockSoon(mutex_);
    auto it = slots_.find(index);
    if (!result.ok()) {
      slots_.erase(it);
    } else {
      Slot& slot = it->second;
      slot.data = *result;
      slot.pending = Pending();
      lru_.push_front(index);
      slot.lru = lru_.begin();
      bytes_ += slot.data->bytes().size();
      EvictLocked();
    }
  }
  promise.set_value(result);
  return result;
}

Result<EntryCache::Buffer> EntryCache::ReadNow(uint32_t index, bool kept) const {
  const zip::Entry& entry = archive_.entries()[index];
  auto bytes = archive_.Read(entry);
  if (!bytes.ok()) return bytes.status();
  // An exception here would leave the entry's first read pending for good.
  try {
    auto content = std::make_shared<Content>(Content{std::move(bytes).value(), std::nullopt});
    // Without pages the entry is served all the same, from a copy at each reply.
    if (kept && content->text.size() >= limits_.pages_from) {
      if (auto pages = PageBuffer::Copy(content->text); pages.ok()) {
        content->pages = std::move(pages).value();
        std::string().swap(content->text);
      }
    }
    return Buffer(std::move(content));
  } catch (const std::bad_alloc&) {
    return Status::Io("zip entry " + entry.name + ": out of memory");
  }
}

// Replies still sending an evicted entry keep its buffer alive until they end.
void EntryCache::EvictLocked() {
  while (bytes_ > limits_.total_bytes && !lru_.empty()) {
    auto it = slots_.find(lru_.back());
    bytes_ -= it->second.data->bytes().size();
    slots_.erase(it);
    lru_.pop_back();
  }
}

size_t EntryCache::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace ziphost
