// Console control events arrive on a thread of their own, one for each event. Ctrl+C and
// Ctrl+Break end the process at once; closing the window, logging off and shutting down
// are Windows' requests to terminate, taken as SIGTERM is on POSIX. For those Windows ends
// the process as soon as the handler returns (a close grants about 5 s), so the handler
// returns only with the process.
#include <windows.h>

#include <atomic>

#include "sys/end_process.h"
#include "sys/exit_cleanup.h"
#include "sys/stop_signals.h"

namespace ziphost {
namespace {

std::atomic<StopChannel*> term_stop{nullptr};  // set once serving starts

bool IsEndOfSession(DWORD event) {
  return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    RunExitCleanup();
    EndProcess(2);
  }
  if (!IsEndOfSession(event)) return FALSE;  // the default
  StopChannel* stop = term_stop.load();
  if (!stop) {
    // Nothing to stop gracefully yet: end as Windows would, once the temporary files
    // are gone.
    RunExitCleanup();
    EndProcess(STATUS_CONTROL_C_EXIT);
  }
  stop->Send();
  Sleep(INFINITE);  // the main thread ends the process once the shutdown is done
  return TRUE;
}

}  // namespace

Status HandleStopSignals() {
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  return Status::Ok();
}

void SendStopOnTerm(StopChannel& stop) { term_stop.store(&stop); }

void EndOnTerm() { term_stop.store(nullptr); }

}  // namespace ziphost
