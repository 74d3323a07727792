// File system operations that ziphost's exports and download need.
#pragma once

#include <string>
#include <string_view>

#include "sys/partial_file.h"
#include "sys/status.h"

namespace ziphost {

// FileWrite: a file written as opening its name for writing would write it, except that a
// file under the name changes only once the new content is whole and on the disk
// (PartialFile): on failure an existing file keeps its content and no temporary file is
// left. The content arrives in pieces and none of it is held in memory. A new file gets
// permission bits 0644 less the umask, an existing one keeps its own. Not thread-safe.
class FileWrite {
 public:
  // Resolves `path` as opening it would: a read-only file is refused, symbolic links are
  // followed (the last one's target is made if missing), and on POSIX a pipe or device is
  // written to, not replaced, once the content is whole. The bytes go to a temporary file
  // beside the file the name resolves to.
  static Result<FileWrite> Open(const std::string& path);
  // A write whose name is known only once its content is: the bytes wait in a temporary
  // file in the working directory, and CommitAs resolves the name as Open does. Until
  // then its errors name the file `expected`, the name it would get were it whole now.
  static Result<FileWrite> Unnamed(const std::string& expected);

  Status Append(std::string_view data) { return file_.Append(data); }
  // REQUIRES: made by Open.
  Status Commit();
  // REQUIRES: made by Unnamed.
  Status CommitAs(const std::string& path);

 private:
  explicit FileWrite(PartialFile file) : file_(std::move(file)) {}

  PartialFile file_;  // the content until it is whole
#ifndef _WIN32
  std::string in_place_;  // the pipe or device that takes the content at Commit; "": none
#endif
};

// Ok when `path` exists, and also when its lookup failed for another reason than
// absence; a kNotFound error when the file or a directory on its path is missing.
Status LookUp(const std::string& path);

// `name` made absolute against the working directory, "." and ".." steps resolved. An
// error names `name`, for the log of the export that needed it.
Result<std::string> AbsolutePath(const std::string& name);

}  // namespace ziphost
