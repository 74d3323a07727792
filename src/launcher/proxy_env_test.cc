#include "launcher/proxy_env.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace ziphost {
namespace {

struct ProxyCase {
  const char* scheme;
  std::map<std::string, std::string> env;
  const char* proxy;
};

class ProxyFromEnvironmentTest : public testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyFromEnvironmentTest, PicksTheVariableForTheScheme) {
  const ProxyCase& c = GetParam();
  auto getenv = [&c](const char* name) -> const char* {
    auto it = c.env.find(name);
    return it == c.env.end() ? nullptr : it->second.c_str();
  };
  EXPECT_EQ(ProxyFromEnvironment(c.scheme, getenv).proxy, c.proxy);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyFromEnvironmentTest,
    testing::Values(ProxyCase{"https", {}, ""},
                    ProxyCase{"https", {{"HTTPS_PROXY", "s:1"}, {"HTTP_PROXY", "h:1"}}, "s:1"},
                    ProxyCase{"https", {{"https_proxy", "s:2"}, {"HTTP_PROXY", "h:1"}}, "s:2"},
                    ProxyCase{"https", {{"HTTPS_PROXY", "S:1"}, {"https_proxy", "s:2"}}, "S:1"},
                    // https falls back to the http proxy when no https proxy is set.
                    ProxyCase{"https", {{"HTTP_PROXY", "h:1"}}, "h:1"},
                    ProxyCase{"https", {{"HTTPS_PROXY", ""}, {"http_proxy", "h:2"}}, "h:2"},
                    ProxyCase{"http", {{"HTTP_PROXY", "h:1"}, {"http_proxy", "h:2"}}, "h:1"},
                    ProxyCase{"http", {{"http_proxy", "h:2"}}, "h:2"},
                    ProxyCase{"http", {{"HTTP_PROXY", ""}, {"http_proxy", "h:2"}}, "h:2"},
                    // An http address never takes the https proxy.
                    ProxyCase{"http", {{"HTTPS_PROXY", "s:1"}}, ""},
                    ProxyCase{"ftp", {{"HTTP_PROXY", "h:1"}}, ""}));

TEST(ProxyFromEnvironment, LocalMachineIsAlwaysDirect) {
  auto none = [](const char*) -> const char* { return nullptr; };
  EXPECT_EQ(ProxyFromEnvironment("http", none).no_proxy, "localhost,127.0.0.0/8,::1");

  auto upper = [](const char* name) -> const char* {
    if (std::string(name) == "NO_PROXY") return "example.org,.corp";
    if (std::string(name) == "no_proxy") return "ignored";
    return nullptr;
  };
  EXPECT_EQ(ProxyFromEnvironment("https", upper).no_proxy,
            "example.org,.corp,localhost,127.0.0.0/8,::1");

  auto lower = [](const char* name) -> const char* {
    return std::string(name) == "no_proxy" ? "*" : nullptr;
  };
  EXPECT_EQ(ProxyFromEnvironment("http", lower).no_proxy, "*,localhost,127.0.0.0/8,::1");
}

}  // namespace
}  // namespace ziphost
