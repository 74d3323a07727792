// ReadWriteLock: held by many readers at once or by one writer. Meets the standard's
// Lockable and SharedLockable, for std::unique_lock and std::shared_lock. The Windows
// build's threads library has no reader-writer lock that holds (its writers were seen to
// overlap), so there this is the system's own slim lock.
#pragma once

#include <memory>

namespace ziphost {

class ReadWriteLock {
 public:
  ReadWriteLock();
  ReadWriteLock(const ReadWriteLock&) = delete;
  ReadWriteLock& operator=(const ReadWriteLock&) = delete;
  ~ReadWriteLock();

  void lock();
  bool try_lock();
  void unlock();

  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  struct Platform;
  std::unique_ptr<Platform> platform_;
};

}  // namespace ziphost
