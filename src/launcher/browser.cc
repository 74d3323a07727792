/*
 * Waits if asked, works out the page's address and hands it to StartBrowser, logging a failure.
 */
#include "launcher/browser.h"

#include <chrono>
#include <string>
#include <thread>

#include "launcher/page_address.h"
#include "sys/log.h"

namespace ziphost {

void OpenBrowser(int seconds, const std::string& listen_to) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const std::string address = PageAddress(listen_to);
  // The address is captured by copy: a failure may come on another thread after this function has
  // returned.
  StartBrowser(address, [address](const Status& failed) {
    Logf("The browser could not be opened (%s): open %s/ in a browser by hand",
         failed.message().c_str(), address.c_str());
  });
}

}  // namespace ziphost
