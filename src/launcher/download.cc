/*
 * Compares exactly, so "HTTPS" is refused as unsupported; an empty scheme gets a message of its
 * own.
 */
#include "launcher/download.h"

namespace ziphost {

std::optional<std::string> SchemeRefusal(std::string_view scheme) {
  if (scheme.empty()) return "the address has no http:// or https:// scheme";
  if (scheme == "http" || scheme == "https") return std::nullopt;
  return "unsupported protocol scheme \"" + std::string(scheme) + "\"";
}

}  // namespace ziphost
