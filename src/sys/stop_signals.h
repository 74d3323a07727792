// How the user's stop requests from outside reach ziphost: Ctrl+C (and Ctrl+Break on
// Windows) end the process at once with status 2, in any state; a request to terminate
// (SIGTERM on POSIX; on Windows the console window closed, a logoff or a shutdown) asks
// for the graceful stop once there is a server to stop, as "quit" does, and before that
// ends the process as it would end without ziphost's handling. An abrupt end runs the
// exit clean-up first, so an interrupted download leaves no temporary file.
#pragma once

#include "sys/status.h"
#include "sys/stop_channel.h"

namespace ziphost {

// An error when the system has no thread to take the signals on.
// REQUIRES: called once, before any other thread is started.
Status HandleStopSignals();

// From now on a request to terminate sends `stop` instead of ending the process.
// REQUIRES: HandleStopSignals() was called; `stop` outlives the process.
void SendStopOnTerm(StopChannel& stop);

// From now on a request to terminate ends the process again, as before SendStopOnTerm:
// the start has failed, and nothing takes a stop any more.
void EndOnTerm();

}  // namespace ziphost
