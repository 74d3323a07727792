// File system operations that ziphost's exports and download need.
#pragma once

#include <string>
#include <string_view>

#include "sys/status.h"

namespace ziphost {

// Replaces the file at `path` with `data` (permission bits 0644 for a new file): the
// bytes go to a temporary file in the same directory, which is then renamed over
// `path`. On failure an existing file keeps its content and no temporary file is left.
// Otherwise it does what opening the name would: a read-only file is refused, symbolic
// links are followed, a pipe or device is written to (on POSIX).
Status WriteFileAtomically(const std::string& path, std::string_view data);

// Ok when `path` exists, and also when its lookup failed for another reason than
// absence; a kNotFound error when the file or a directory on its path is missing.
Status LookUp(const std::string& path);

// `name` made absolute against the working directory, "." and ".." steps resolved.
Result<std::string> AbsolutePath(const std::string& name);

}  // namespace ziphost
