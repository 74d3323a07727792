// Writing a whole buffer to a file, retrying the short writes the system may make. Used by
// the -posix and -win32 files: each takes the platform's own kind of file.
#pragma once

#include <string_view>

namespace ziphost {

#ifdef _WIN32
// Writes all of `data` to the file `handle` (a HANDLE). 0 once all of it is written, else
// the GetLastError() code of the write that failed.
unsigned long WriteAll(void* handle, std::string_view data);
#else
// Writes all of `data` to `fd`, retrying interrupted writes too. 0 once all of it is
// written, else the errno of the write that failed.
int WriteAll(int fd, std::string_view data);
#endif

}  // namespace ziphost
