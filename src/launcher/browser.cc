#include "launcher/browser.h"

#include <chrono>
#include <string>
#include <thread>

#include "sys/log.h"
#include "sys/process.h"

namespace ziphost {

void OpenBrowser(int seconds, const std::string& listen_to) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const std::string address = "http://" + listen_to;
  if (Status started = SpawnDetached(BrowserProgram(), {address}); !started.ok()) {
    LogError(started);
  }
}

}  // namespace ziphost
