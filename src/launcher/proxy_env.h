// The download's proxy, chosen from the environment variables that users set for every
// command-line HTTP tool.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ziphost {

// What the client is told: the proxy to use (empty: none) and the hosts reached directly.
struct ProxySettings {
  std::string proxy;
  std::string no_proxy;  // comma-separated host names, domains and addresses
};

// Reads one environment variable; nullptr when it is unset.
using GetEnvFn = std::function<const char*(const char*)>;

// The proxy for an address of `scheme` ("http" or "https"): for https HTTPS_PROXY or
// https_proxy, else HTTP_PROXY or http_proxy; for http HTTP_PROXY or http_proxy. The
// upper-case name wins and an empty value counts as unset. `no_proxy` is NO_PROXY or
// no_proxy, with the local machine (localhost and the loopback addresses) always added;
// a list holding "*" (every host) means no proxy at all.
ProxySettings ProxyFromEnvironment(const std::string& scheme, const GetEnvFn& getenv);

// The names of a comma-separated list such as `no_proxy`, without the blanks around them;
// empty ones are left out.
std::vector<std::string> NoProxyHosts(std::string_view list);

}  // namespace ziphost
