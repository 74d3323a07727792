// The console commands ("open", "quit") and the browser launch.
#pragma once

#include <string>

#include "sys/stop_channel.h"

namespace ziphost {

// Reads standard input line by line until it ends, acting on "open" and "quit".
void RunConsole(StopChannel& stop, const std::string& listen_to);

// Waits `seconds`, then starts the user's browser on the page's address without waiting
// for it. A browser that could not be opened is logged with the address to open by hand.
void OpenBrowser(int seconds, const std::string& listen_to);

}  // namespace ziphost
