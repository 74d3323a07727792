// ReadFile on the descriptor's handle, past the C runtime: its text mode would turn CR LF
// into LF and take a Ctrl+Z byte anywhere for the end.
#include <io.h>
#include <windows.h>

#include "sys/read_bytes.h"

namespace ziphost {

long ReadBytes(int fd, char* into, size_t size) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return -1;
  const DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!ReadFile(handle, into, want, &got, nullptr)) {
    // The writing end of a pipe closed: that is the end of the input, not a fault.
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  // On a console, a line that begins with Ctrl+Z is how a user ends the input. Windows'
  // ReadFile gives no bytes for it; Wine's gives the Ctrl+Z.
  DWORD mode = 0;
  if (got > 0 && into[0] == '\x1a' && GetConsoleMode(handle, &mode)) return 0;
  return static_cast<long>(got);
}

}  // namespace ziphost
