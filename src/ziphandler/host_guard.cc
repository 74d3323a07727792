/*
 * Decides by the kind of the parsed Host first, and compares text only for names.
 */
#include "ziphandler/host_guard.h"

#include <boost/beast/core/string.hpp>

namespace ziphost {

bool IsAllowedOfflineHost(const http::Host& host, std::string_view bind) {
  using Kind = http::Host::Kind;
  if (host.value.empty() || host.kind == Kind::kIpv4 || host.kind == Kind::kIpv6) return true;
  if (host.kind != Kind::kName) return false;
  // Whole names are compared, ignoring ASCII case, so "localhost.evil.example" does not pass as
  // "localhost".
  return boost::beast::iequals(host.address, "localhost") ||
         (!bind.empty() && boost::beast::iequals(host.address, bind));
}

}  // namespace ziphost
