// The console commands ("open", "quit").
#pragma once

#include <string>

#include "sys/stop_channel.h"

namespace ziphost {

// Reads standard input line by line until it ends, acting on "open" and "quit".
void RunConsole(StopChannel& stop, const std::string& listen_to);

}  // namespace ziphost
