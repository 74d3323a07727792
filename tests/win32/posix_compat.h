// The few POSIX calls the unit tests use for their fixtures (temporary folders, pipes,
// environment variables), in MinGW's terms. Put in front of every test file of a Windows
// build; the code under test never sees it.
#pragma once

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <windows.h>

inline char* mkdtemp(char* pattern) {
  if (_mktemp_s(pattern, strlen(pattern) + 1) != 0) return nullptr;
  return _mkdir(pattern) == 0 ? pattern : nullptr;
}

inline int mkdir(const char* path, int /*mode*/) { return _mkdir(path); }

inline int pipe(int fds[2]) { return _pipe(fds, 65536, _O_BINARY); }

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name)) return 0;
  return _putenv_s(name, value);
}

inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
