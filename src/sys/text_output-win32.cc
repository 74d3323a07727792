// A Windows console shows text in its code page, not UTF-8: text for a console goes as
// UTF-16 through WriteConsoleW. Anything else gets the bytes unchanged through WriteFile,
// without the C runtime's text mode turning "\n" into "\r\n".
#include <windows.h>
#include <io.h>

#include "sys/text_output.h"
#include "sys/windows_text.h"
#include "sys/write_all.h"

namespace ziphost {
namespace {

bool WriteToConsole(HANDLE console, std::string_view text) {
  const std::wstring wide = Widen(text);
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    DWORD wrote = 0;
    const DWORD want = rest.size() > 8192 ? 8192 : static_cast<DWORD>(rest.size());
    if (!WriteConsoleW(console, rest.data(), want, &wrote, nullptr) || wrote == 0) return false;
    rest.remove_prefix(wrote);
  }
  return true;
}

}  // namespace

bool WriteText(int fd, std::string_view text) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return false;
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) return WriteToConsole(handle, text);
  return WriteAll(handle, text) == 0;
}

bool IsTerminal(int fd) { return _isatty(fd) != 0; }

}  // namespace ziphost
