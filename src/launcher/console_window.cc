#include "launcher/console_window.h"

#include <unistd.h>

#include "launcher/line_reader.h"
#include "sys/text_output.h"

namespace ziphost {

bool WaitsForEnter(int exit_status, const ConsoleAttachment& console) {
  return exit_status == 1 && console.processes == 1 && console.input_is_console;
}

void HoldWindowBeforeExit(int exit_status) {
  if (!WaitsForEnter(exit_status, CurrentConsole())) return;
  (void)WriteText(STDERR_FILENO, "Press Enter to close this window.\n");
  LineReader input(STDIN_FILENO);
  (void)input.Next();  // a line, the end of input or a read error: each ends the wait
}

}  // namespace ziphost
