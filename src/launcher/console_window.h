// The console window a failed start is told in. Started from Explorer, ziphost.exe gets a
// window of its own that closes as the process ends, its last lines with it: there a
// failed start waits for Enter, so that the reason can be read.
#pragma once

namespace ziphost {

// What the system tells of the console this process is attached to.
struct ConsoleAttachment {
  unsigned long processes = 0;    // processes attached to the console; 0 without one
  bool input_is_console = false;  // standard input is that console, not redirected
};

// The console of this process now; on POSIX there is never a window of its own.
ConsoleAttachment CurrentConsole();

// Whether an exit with `exit_status` waits for Enter: only a failed start (status 1), in
// a window no other process holds (a shell's window holds the shell too), with the
// keyboard as input.
bool WaitsForEnter(int exit_status, const ConsoleAttachment& console);

// Asks for Enter on standard error and waits for it, or for the end of input, when
// WaitsForEnter with the current console; returns at once otherwise.
void HoldWindowBeforeExit(int exit_status);

}  // namespace ziphost
