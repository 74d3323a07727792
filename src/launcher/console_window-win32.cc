#include <windows.h>

#include "launcher/console_window.h"

namespace ziphost {

ConsoleAttachment CurrentConsole() {
  ConsoleAttachment console;
  DWORD ids[2];
  console.processes = GetConsoleProcessList(ids, 2);  // the count, even when ids is short
  DWORD mode = 0;
  console.input_is_console = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
  return console;
}

}  // namespace ziphost
