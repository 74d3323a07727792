// The program that hands an address to the user's default browser on this platform.
#pragma once

namespace ziphost {

// A bare name, looked up on the search path.
const char* BrowserProgram();

}  // namespace ziphost
