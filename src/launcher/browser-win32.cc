#include "launcher/browser.h"
#include "sys/process.h"

namespace ziphost {

// explorer hands an address to the user's default browser. It ends with status 1 when
// it did so as well, so only a failed start tells.
void StartBrowser(const std::string& address, const BrowserFailure& failed) {
  if (Status started = SpawnDetached("explorer", {address}); !started.ok()) failed(started);
}

}  // namespace ziphost
