#include "launcher/proxy_env.h"

#include <algorithm>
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

std::vector<std::string> NoProxyHosts(std::string_view list) {
  std::vector<std::string> hosts;
  while (!list.empty()) {
    const size_t comma = std::min(list.find(','), list.size());
    std::string_view host = list.substr(0, comma);
    list.remove_prefix(std::min(comma + 1, list.size()));
    while (!host.empty() && host.front() == ' ') host.remove_prefix(1);
    while (!host.empty() && host.back() == ' ') host.remove_suffix(1);
    if (!host.empty()) hosts.emplace_back(host);
  }
  return hosts;
}

ProxySettings ProxyFromEnvironment(const std::string& scheme, const GetEnvFn& getenv) {
  ProxySettings settings;
  if (scheme == "https") settings.proxy = FirstSet(getenv, {"HTTPS_PROXY", "https_proxy"});
  if (settings.proxy.empty() && (scheme == "http" || scheme == "https")) {
    settings.proxy = FirstSet(getenv, {"HTTP_PROXY", "http_proxy"});
  }
  settings.no_proxy = FirstSet(getenv, {"NO_PROXY", "no_proxy"});
  const std::vector<std::string> hosts = NoProxyHosts(settings.no_proxy);
  // "*" in the list stands for every host: no proxy at all.
  if (std::find(hosts.begin(), hosts.end(), "*") != hosts.end()) return {"", "*"};
  if (!settings.no_proxy.empty()) settings.no_proxy += ",";
  settings.no_proxy += kLocalHosts;
  return settings;
}

}  // namespace ziphost
