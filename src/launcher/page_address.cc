/*
 * Builds the page address by splitting host from port and replacing a host that means every
 * interface.
 */
#include "launcher/page_address.h"

#include <string_view>

namespace ziphost {

std::string PageAddress(const std::string& listen_to) {
  // The last colon, as "[::]:17132" must split into "[::]" and ":17132".
  const size_t colon = listen_to.rfind(':');
  const std::string_view host = std::string_view(listen_to).substr(0, colon);
  if (colon != std::string::npos && (host.empty() || host == "0.0.0.0" || host == "[::]")) {
    return "http://localhost" + listen_to.substr(colon);
  }
  return "http://" + listen_to;
}

}  // namespace ziphost
