/*
 * Forwards each operation to a Windows slim lock, exclusive for the writer and shared for readers.
 * A hold must be released in the mode it was taken.
 */
#include <windows.h>

#include "sys/read_write_lock.h"

namespace ziphost {

struct ReadWriteLock::Platform {
  SRWLOCK lock = SRWLOCK_INIT;
};

ReadWriteLock::ReadWriteLock() : platform_(std::make_unique<Platform>()) {}
// An SRWLOCK needs no cleanup call, so freeing Platform is enough.
ReadWriteLock::~ReadWriteLock() = default;

void ReadWriteLock::lock() { AcquireSRWLockExclusive(&platform_->lock); }
bool ReadWriteLock::try_lock() { return TryAcquireSRWLockExclusive(&platform_->lock); }
void ReadWriteLock::unlock() { ReleaseSRWLockExclusive(&platform_->lock); }

void ReadWriteLock::lock_shared() { AcquireSRWLockShared(&platform_->lock); }
bool ReadWriteLock::try_lock_shared() { return TryAcquireSRWLockShared(&platform_->lock); }
void ReadWriteLock::unlock_shared() { ReleaseSRWLockShared(&platform_->lock); }

}  // namespace ziphost
