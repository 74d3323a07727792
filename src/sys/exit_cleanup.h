// The exit clean-up: temporary files that an abrupt end of the process (Ctrl+C, or SIGTERM
// before serving) removes first, so that it leaves no half-written file behind.
// Thread-safe: one lock keeps the list and the files on disk in step.
#pragma once

#include <filesystem>

namespace ziphost {

// Holds the clean-up's lock. A listed file is created, renamed or removed only while one
// is held, so the clean-up finds each file either listed and on disk or neither: a
// download renamed into place is never removed as its temporary file.
class ExitCleanupLock {
 public:
  ExitCleanupLock();
  ~ExitCleanupLock();
  ExitCleanupLock(const ExitCleanupLock&) = delete;
  ExitCleanupLock& operator=(const ExitCleanupLock&) = delete;

  // From now on an abrupt end removes `path`.
  void Add(const std::filesystem::path& path);
  // An abrupt end leaves `path` alone: it has been renamed or removed.
  void Drop(const std::filesystem::path& path);
};

// Removes every listed file, for an end of the process that follows at once. Keeps the
// lock, so that no listed file is created, renamed or removed after it.
void RunExitCleanup();

}  // namespace ziphost
