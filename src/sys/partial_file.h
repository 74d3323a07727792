// PartialFile: a file that appears under its name only when it is whole and on the disk.
// The bytes go to a temporary file beside the target; Commit flushes it to the disk,
// renames it over the target and flushes the directory, so that after a crash or a power
// cut the name holds either the file it held before or the new one, whole. Anything else
// removes the temporary file, an abrupt end of the process too (sys/exit_cleanup.h). On
// Windows the system removes it with the process, however that ends, until Expose or
// Commit; on POSIX a process killed outright leaves it behind, named
// ".ziphost-<process id>-<n>.tmp" so that its name tells whose it was. Not thread-safe:
// one writer.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "sys/status.h"

namespace ziphost {

class PartialFile {
 public:
  // A file to appear as `target`.
  explicit PartialFile(std::string target);
  // A file to appear in `directory` ("" for the working directory) under the name given to
  // CommitAs, for a file whose name is known only once its content is. Until then its
  // errors name it `expected`, the name it would get now.
  static PartialFile InDirectory(std::string directory, std::string expected);
  ~PartialFile() { Discard(); }
  PartialFile(PartialFile&& other) noexcept;
  PartialFile& operator=(PartialFile&&) = delete;

  // Creates the temporary file, with permission bits 0644 less the umask, as creating the
  // target would give it. Errors name the target; an empty one fails as opening it would.
  Status Create();
  // REQUIRES: Create() succeeded. For a file that replaces one whose bits it keeps; POSIX
  // only (the Windows build keeps no permission bits).
  Status SetMode(unsigned mode);
  // REQUIRES: Create() succeeded.
  Status Append(std::string_view data);
  // REQUIRES: Create() succeeded. Lets readers open the temporary file by name, which
  // Windows refuses for a file bound to go with the process; from now on only the exit
  // clean-up removes it there. Commit does this itself.
  Status Expose();
  // REQUIRES: Create() succeeded. Makes the file whole on the disk and renames it over the
  // target (see above).
  Status Commit();
  // Commit() under `target`. REQUIRES: `target` is on the temporary file's file system.
  Status CommitAs(std::string target);
  // The temporary file, which holds what was appended until Commit.
  const std::string& temporary() const { return temp_; }

 private:
  PartialFile(std::string directory, std::string target);
  void Discard();

  std::string directory_;  // where the temporary file goes: "" or ending in a separator
  std::string target_;     // the name Commit gives the file, which its errors show
  std::string temp_;       // the temporary file's path
  bool named_ = true;      // target_ was given up front, not left to CommitAs
  bool exists_ = false;    // temp_ is on disk and not yet renamed into place
#ifdef _WIN32
  using Handle = void*;
  static constexpr Handle kClosed = nullptr;
#else
  using Handle = int;  // a file descriptor
  static constexpr Handle kClosed = -1;
#endif
  Handle handle_ = kClosed;  // open on temp_ until Commit
#ifdef _WIN32
  void MarkForDeletion();
  Handle deletion_ = kClosed;  // holds temp_'s mark for deletion until Expose
#endif
};

}  // namespace ziphost
