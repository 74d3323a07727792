// How the user's stop requests from outside reach ziphost: Ctrl+C (and Ctrl+Break on
// Windows) end the process at once with status 2; SIGTERM on POSIX asks for the graceful
// stop, as "quit" does.
#pragma once

#include "sys/stop_channel.h"

namespace ziphost {

// REQUIRES: called once, before any other thread is started; `stop` outlives the process.
void HandleStopSignals(StopChannel& stop);

}  // namespace ziphost
