#include "launcher/browser.h"

namespace ziphost {

const char* BrowserProgram() {
#ifdef __APPLE__
  return "open";
#else
  return "xdg-open";
#endif
}

}  // namespace ziphost
