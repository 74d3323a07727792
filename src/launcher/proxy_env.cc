#include "launcher/proxy_env.h"

#include <initializer_list>

namespace ziphost {
namespace {

// The local machine is never reached through a proxy: a proxy elsewhere could not reach
// it, and a request to it must not leave the machine.
constexpr const char kLocalHosts[] = "localhost,127.0.0.0/8,::1";

std::string FirstSet(const GetEnvFn& getenv, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

}  // namespace

ProxySettings ProxyFromEnvironment(const std::string& scheme, const GetEnvFn& getenv) {
  ProxySettings settings;
  if (scheme == "https") settings.proxy = FirstSet(getenv, {"HTTPS_PROXY", "https_proxy"});
  if (settings.proxy.empty() && (scheme == "http" || scheme == "https")) {
    settings.proxy = FirstSet(getenv, {"HTTP_PROXY", "http_proxy"});
  }
  settings.no_proxy = FirstSet(getenv, {"NO_PROXY", "no_proxy"});
  if (!settings.no_proxy.empty()) settings.no_proxy += ",";
  settings.no_proxy += kLocalHosts;
  return settings;
}

}  // namespace ziphost
