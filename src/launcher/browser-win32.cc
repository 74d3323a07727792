#include "launcher/browser.h"

namespace ziphost {

// explorer hands an address to the user's default browser.
const char* BrowserProgram() { return "explorer"; }

}  // namespace ziphost
