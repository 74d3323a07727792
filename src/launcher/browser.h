// Handing an address to the user's default browser, by the program this platform has
// for it.
#pragma once

#include <string>

#include "sys/process.h"

namespace ziphost {

// Starts the browser program on `address` without waiting for it. `failed` gets the
// reason when the browser could not be opened: at once when the program cannot start,
// or later, on a thread of its own, when the program ends with a failure.
void StartBrowser(const std::string& address, const ExitReport& failed);

}  // namespace ziphost
