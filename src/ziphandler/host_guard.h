// The guard in front of the offline endpoint against DNS rebinding: a page of another
// site whose name points at 127.0.0.1 must not write files or stop ziphost.
#pragma once

#include <string>
#include <string_view>

#include "http/response_writer.h"
#include "ziphandler/zip_handler.h"

namespace ziphost {

// True when a request for /offlinehandler with this Host header (empty: none sent) may
// go on: an IP literal, "localhost", or the bind name; every host when `bind` is empty.
bool IsAllowedOfflineHost(std::string_view host_header, std::string_view bind);

// The handler the server runs: `handler`, with the guard before its endpoint.
// `handler` must outlive the returned function.
http::Handler GuardOfflineHandler(const ZipHandler& handler, std::string bind);

}  // namespace ziphost
