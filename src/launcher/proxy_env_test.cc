/*
 * Checks the choice of proxy and the list of hosts reached directly. Each test passes its own
 * lookup function in place of the real environment, so the variables set on the machine running
 * the tests have no effect. The first test covers the proxy by scheme, the second the no_proxy
 * list.
 */
#include "launcher/proxy_env.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace ziphost {
namespace {

// A variable missing from env is unset, while one mapped to "" is set but empty; the two must lead
// to the same choice.
struct ProxyCase {
  const char* scheme;
  std::map<std::string, std::string> env;
  const char* proxy;
};

TEST(ProxyFromEnvironment, PicksTheVariableForTheScheme) {
  const ProxyCase cases[] = {
      {"https", {}, ""},
      {"https", {{"HTTPS_PROXY", "s:1"}, {"HTTP_PROXY", "h:1"}}, "s:1"},
      {"https", {{"https_proxy", "s:2"}, {"HTTP_PROXY", "h:1"}}, "s:2"},
      {"https", {{"HTTPS_PROXY", "S:1"}, {"https_proxy", "s:2"}}, "S:1"},
      // https falls back to the http proxy when no https proxy is set.
      {"https", {{"HTTP_PROXY", "h:1"}}, "h:1"},
      {"https", {{"HTTPS_PROXY", ""}, {"http_proxy", "h:2"}}, "h:2"},
      {"http", {{"HTTP_PROXY", "h:1"}, {"http_proxy", "h:2"}}, "h:1"},
      {"http", {{"http_proxy", "h:2"}}, "h:2"},
      {"http", {{"HTTP_PROXY", ""}, {"http_proxy", "h:2"}}, "h:2"},
      // An http address never takes the https proxy.
      {"http", {{"HTTPS_PROXY", "s:1"}}, ""},
      {"ftp", {{"HTTP_PROXY", "h:1"}}, ""},
  };
  for (const ProxyCase& c : cases) {
    // Returns a pointer into the case's own map, which outlives the call; a pointer into a local
    // copy would dangle.
    auto getenv = [&c](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    // Lists the variables for the trace, so a failure names its case.
    std::string env;
    for (const auto& [k, v] : c.env) env += k + "=" + v + " ";
    SCOPED_TRACE(std::string(c.scheme) + " with " + env);
    EXPECT_EQ(ProxyFromEnvironment(c.scheme, getenv).proxy, c.proxy);
  }
}

TEST(ProxyFromEnvironment, LocalMachineIsAlwaysDirect) {
  auto none = [](const char*) -> const char* { return nullptr; };
  EXPECT_EQ(ProxyFromEnvironment("http", none).no_proxy, "localhost,127.0.0.0/8,::1");

  // Both spellings are set, and only the upper-case one counts: the lists are not merged. The
  // local hosts are added after the user's own.
  auto upper = [](const char* name) -> const char* {
    if (std::string(name) == "NO_PROXY") return "example.org,.corp";
    if (std::string(name) == "no_proxy") return "ignored";
    return nullptr;
  };
  EXPECT_EQ(ProxyFromEnvironment("https", upper).no_proxy,
            "example.org,.corp,localhost,127.0.0.0/8,::1");

  // "*" anywhere in the list is every host: no proxy at all.
  for (const char* every : {"*", " * ", "example.org, *"}) {
    // HTTP_PROXY is set here, so the empty proxy below comes from the "*" and not from a missing
    // variable. " * " matches because blanks around a name are cut off.
    auto lower = [every](const char* name) -> const char* {
      if (std::string(name) == "HTTP_PROXY") return "http://proxy:3128";
      return std::string(name) == "no_proxy" ? every : nullptr;
    };
    const ProxySettings settings = ProxyFromEnvironment("http", lower);
    EXPECT_EQ(settings.proxy, "") << every;
    EXPECT_EQ(settings.no_proxy, "*") << every;
  }
  // Only a name that is exactly "*" turns the proxy off; "*.corp" stays in the list like other
  // names.
  auto pattern = [](const char* name) -> const char* {
    return std::string(name) == "no_proxy" ? "*.corp" : nullptr;
  };
  EXPECT_EQ(ProxyFromEnvironment("http", pattern).no_proxy, "*.corp,localhost,127.0.0.0/8,::1");
}

}  // namespace
}  // namespace ziphost
