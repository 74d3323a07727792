// Handing an address to the user's default browser, by the program this platform has
// for it.
#pragma once

#include <functional>
#include <string>

#include "sys/status.h"

namespace ziphost {

// Called with the reason when the browser could not be opened.
using BrowserFailure = std::function<void(const Status& why)>;

// Starts the browser program on `address` without waiting for it. `failed` is called at
// once when the program cannot start, or later, on a thread of its own, when the program
// ends with a failure.
void StartBrowser(const std::string& address, const BrowserFailure& failed);

// Waits `seconds`, then starts the user's browser on the page's address without waiting
// for it. A browser that could not be opened is logged with the address to open by hand.
void OpenBrowser(int seconds, const std::string& listen_to);

}  // namespace ziphost
