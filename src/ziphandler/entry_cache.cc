#include "ziphandler/entry_cache.h"

#include <new>
#include <shared_mutex>
#include <utility>

namespace ziphost {
EntryCache::EntryCache(const zip::Archive& archive, Limits limits)
    : archive_(archive), limits_(limits) {}

Result<EntryCache::Buffer> EntryCache::Get(uint32_t index) {
  if (!Keeps(archive_.entries()[index])) return ReadNow(index, false);
  if (Buffer kept = Find(index)) return kept;
  std::optional<std::promise<Result<Buffer>>> promise;  // set when this thread reads it first
  Pending pending;                                      // another thread's first read of this entry
  {
    std::unique_lock lock(mutex_);
    auto [it, inserted] = slots_.try_emplace(index);
    Slot& slot = it->second;
    if (inserted) {
      slot.pending = promise.emplace().get_future().share();
    } else if (slot.data) {
      lru_.splice(lru_.begin(), lru_, slot.lru);
      front_.store(index, std::memory_order_relaxed);
      return slot.data;
    } else {
      pending = slot.pending;
    }
  }
  if (pending.valid()) return pending.get();
  return Fill(index, *promise);
}

// Replies of a kept entry share the lock: none waits for another, nor for one that the
// system paused while it held the lock. The entry moves to the front unless it is there
// already or another hit is moving one just then, so under load the order is a little
// less exact.
EntryCache::Buffer EntryCache::Find(uint32_t index) {
  std::shared_lock lock(mutex_);
  auto it = slots_.find(index);
  if (it == slots_.end() || !it->second.data) return nullptr;
  if (front_.load(std::memory_order_relaxed) != index) {
    if (std::unique_lock moving(lru_mutex_, std::try_to_lock); moving) {
      lru_.splice(lru_.begin(), lru_, it->second.lru);
      front_.store(index, std::memory_order_relaxed);
    }
  }
  return it->second.data;
}

// The first read of an entry: its result goes to the threads waiting for it, and, when
// good, into the map.
Result<EntryCache::Buffer> EntryCache::Fill(uint32_t index, std::promise<Result<Buffer>>& promise) {
  Result<Buffer> result = ReadNow(index, true);
  {
    std::unique_lock lock(mutex_);
    auto it = slots_.find(index);
    if (!result.ok()) {
      slots_.erase(it);
    } else {
      Slot& slot = it->second;
      slot.data = *result;
      slot.pending = Pending();
      lru_.push_front(index);
      slot.lru = lru_.begin();
      front_.store(index, std::memory_order_relaxed);
      bytes_ += slot.data->view().size();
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
    if (kept && content->bytes.size() >= limits_.pages_from) {
      if (auto pages = PageBuffer::Copy(content->bytes); pages.ok()) {
        content->pages = std::move(pages).value();
        std::string().swap(content->bytes);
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
    bytes_ -= it->second.data->view().size();
    slots_.erase(it);
    lru_.pop_back();
  }
}

bool EntryCache::Keeps(const zip::Entry& entry) const {
  return entry.uncompressed_size <= limits_.entry_bytes &&
         entry.uncompressed_size <= limits_.total_bytes;
}

size_t EntryCache::bytes() const {
  std::shared_lock lock(mutex_);
  return bytes_;
}

}  // namespace ziphost
