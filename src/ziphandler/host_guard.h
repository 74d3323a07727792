// The guard in front of the offline endpoint against DNS rebinding: a page of another
// site whose name points at 127.0.0.1 must not write files or stop ziphost.
#pragma once

#include <string_view>

#include "http/host.h"

namespace ziphost {

// True when a request for /offlinehandler with this Host (an empty value passes) may go
// on: an IPv4 or IPv6 address, "localhost", or the bind name. An empty `bind` (every
// interface) adds no name: a page from elsewhere can reach the machine's addresses only
// through a DNS name, which its browser sends as the Host.
bool IsAllowedOfflineHost(const http::Host& host, std::string_view bind);

}  // namespace ziphost
