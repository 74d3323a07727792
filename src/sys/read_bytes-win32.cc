// ReadFile on the descriptor's handle, past the C runtime: its text mode would turn CR LF
// into LF and take a Ctrl+Z byte for the end. On a console, a line that begins with
// Ctrl+Z still ends the input, as Windows users expect: ReadFile itself reports it so.
#include <io.h>
#include <windows.h>

#include "sys/read_bytes.h"

namespace ziphost {

long ReadBytes(int fd, char* into, size_t size) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return -1;
  const DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  DWORD got = 0;
  if (ReadFile(handle, into, want, &got, nullptr)) return static_cast<long>(got);
  // The writing end of a pipe closed: that is the end of the input, not a fault.
  return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

}  // namespace ziphost
