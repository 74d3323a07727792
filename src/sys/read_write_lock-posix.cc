/*
 * Forwards each operation to a std::shared_mutex held behind the Platform pointer, which keeps the
 * mutex type out of the header.
 */
#include <shared_mutex>

#include "sys/read_write_lock.h"

namespace ziphost {

struct ReadWriteLock::Platform {
  std::shared_mutex mutex;
};

ReadWriteLock::ReadWriteLock() : platform_(std::make_unique<Platform>()) {}
// Defaulted here because unique_ptr needs the complete Platform to delete it.
ReadWriteLock::~ReadWriteLock() = default;

void ReadWriteLock::lock() { platform_->mutex.lock(); }
bool ReadWriteLock::try_lock() { return platform_->mutex.try_lock(); }
void ReadWriteLock::unlock() { platform_->mutex.unlock(); }

void ReadWriteLock::lock_shared() { platform_->mutex.lock_shared(); }
bool ReadWriteLock::try_lock_shared() { return platform_->mutex.try_lock_shared(); }
void ReadWriteLock::unlock_shared() { platform_->mutex.unlock_shared(); }

}  // namespace ziphost
