// EntryCache: archive entries kept inflated in memory, so that a file is read, inflated
// and checked once and then served from there. Bounded in bytes, least recently used out
// first; entries larger than a size bound are never kept (replies stream them).
// Large entries are kept in pages of their own, which replies send without copying.
// Thread-safe: the lock guards the map alone and is never held while an entry is read;
// replies of kept entries share it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "sys/page_buffer.h"
#include "sys/read_write_lock.h"
#include "sys/status.h"
#include "zip/archive.h"

namespace ziphost {

class EntryCache {
 public:
  // The whole content of one entry; shared by every reply that sends it, never changed.
  struct Content {
    std::string bytes;                // the bytes, unless they are in pages
    std::optional<PageBuffer> pages;  // the bytes of a large entry
    std::string_view view() const { return pages ? pages->bytes() : std::string_view(bytes); }
  };
  using Buffer = std::shared_ptr<const Content>;

  struct Limits {
    size_t total_bytes = size_t{128} << 20;  // the sum of the sizes kept
    size_t entry_bytes = size_t{16} << 20;   // larger entries are never kept
    // Kept entries this large go into pages of their own, which the socket is handed by
    // reference instead of a copy of the body, so a slow client holds no megabytes of
    // copies in the kernel's buffers. Smaller ones go out as one gathered copy, which
    // takes less processor time than handing over pages a few dozen at a time: an 88 KB
    // script costs the server about 25 instead of 36 us a reply.
    size_t pages_from = size_t{1} << 20;
  };

  // REQUIRES: `archive` outlives the cache.
  explicit EntryCache(const zip::Archive& archive) : EntryCache(archive, Limits{}) {}
  EntryCache(const zip::Archive& archive, Limits limits);
  EntryCache(const EntryCache&) = delete;
  EntryCache& operator=(const EntryCache&) = delete;

  // The content of archive.entries()[index], checked as zip::Archive::Read checks it.
  // Threads that ask for an entry while its first read is under way wait for that read
  // rather than inflate it again. A failed read is not kept: the next call tries anew.
  // REQUIRES: index < archive.entries().size()
  Result<Buffer> Get(uint32_t index);

  // The content of archive.entries()[index] when it is kept now, else null; never reads,
  // so a thread that must not wait may ask.
  // REQUIRES: index < archive.entries().size()
  Buffer Find(uint32_t index);

  // Whether the cache keeps `entry` once read: it is within the size bounds.
  bool Keeps(const zip::Entry& entry) const;

  // The bytes of the entries kept now.
  size_t bytes() const;

 private:
  using Pending = std::shared_future<Result<Buffer>>;
  struct Slot {
    Buffer data;                        // null while the first read is under way
    Pending pending;                    // valid while the first read is under way
    std::list<uint32_t>::iterator lru;  // valid once data is set
  };

  // `kept`: the entry goes into the map, and into pages of its own when large enough.
  Result<Buffer> ReadNow(uint32_t index, bool kept) const;
  Result<Buffer> Fill(uint32_t index, std::promise<Result<Buffer>>& promise);
  void EvictLocked();

  const zip::Archive& archive_;
  const Limits limits_;
  mutable ReadWriteLock mutex_;
  std::unordered_map<uint32_t, Slot> slots_;  // GUARDED_BY(mutex_)
  // Changed under mutex_ held alone, or under lru_mutex_ while mutex_ is shared.
  std::list<uint32_t> lru_;  // most recent first
  std::mutex lru_mutex_;
  // The index at the front of lru_, read without a lock: a hit on it need not move it,
  // and the hits of one busy entry do not all take lru_mutex_ in turn.
  std::atomic<uint32_t> front_{0};
  size_t bytes_ = 0;  // GUARDED_BY(mutex_)
};

}  // namespace ziphost
