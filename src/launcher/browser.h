// The browser launch, and the program that hands an address to the user's default browser
// on this platform.
#pragma once

#include <string>

namespace ziphost {

// A bare name, looked up on the search path.
const char* BrowserProgram();

// Waits `seconds`, then starts the user's browser on "http://" + listen_to without
// waiting for it. A start failure is logged.
void OpenBrowser(int seconds, const std::string& listen_to);

}  // namespace ziphost
