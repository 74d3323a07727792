// PartialFile: a file that appears under its name only when it is whole. The bytes go to
// a temporary file beside the target, which Commit renames into place; anything else
// removes it again, an abrupt end of the process too (sys/exit_cleanup.h). Not
// thread-safe: one writer.
#pragma once

#include <string>
#include <string_view>

#include "sys/status.h"

namespace ziphost {

class PartialFile {
 public:
  explicit PartialFile(std::string target) : target_(std::move(target)) {}
  ~PartialFile() { Discard(); }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // Creates the temporary file (permission bits 0644), with a name that fits wherever the
  // target's own name does. Errors name the target; an empty one fails as opening it would.
  Status Create();
  // REQUIRES: Create() succeeded.
  Status Append(std::string_view data);
  // Flushes the bytes to disk, closes the file and renames it over the target, so that
  // the target is whole for whoever opens it next.
  Status Commit();

 private:
  void Discard();

  std::string target_;
  std::string temp_;     // the temporary file's path
  bool exists_ = false;  // temp_ is on disk and not yet renamed into place
#ifdef _WIN32
  void* handle_ = nullptr;  // open on temp_ until Commit
#else
  int fd_ = -1;  // open on temp_ until Commit
#endif
};

}  // namespace ziphost
