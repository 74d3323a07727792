// The address the browser is opened on, and the one a user is told to open by hand.
#pragma once

#include <string>

namespace ziphost {

// "http://" + listen_to, except that a listen address on every interface (":17132",
// "0.0.0.0:17132", "[::]:17132") names localhost: a browser cannot open those.
std::string PageAddress(const std::string& listen_to);

}  // namespace ziphost
