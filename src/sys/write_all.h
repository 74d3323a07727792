// Writing a whole buffer to a file descriptor. Used by the -posix files only.
#pragma once

#include <string_view>

namespace ziphost {

// Writes all of `data` to `fd`, retrying short and interrupted writes. 0 once all of it is
// written, else the errno of the write that failed.
int WriteAll(int fd, std::string_view data);

}  // namespace ziphost
