// Ctrl+C and Ctrl+Break arrive as console control events, on a thread of their own.
#include <windows.h>

#include "sys/end_process.h"
#include "sys/exit_cleanup.h"
#include "sys/stop_signals.h"

namespace ziphost {
namespace {

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;  // the default
  RunExitCleanup();
  EndProcess(2);
}

}  // namespace

Status HandleStopSignals() {
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  return Status::Ok();
}

// Windows has no request to terminate that a console program could take: closing the
// window or taskkill /F end the process without a word, so `stop` is left to "quit" and
// the page.
void SendStopOnTerm(StopChannel& /*stop*/) {}

}  // namespace ziphost
