#include "ziphandler/host_guard.h"

#include <gtest/gtest.h>

#include <string>

namespace ziphost {
namespace {

TEST(HostGuardTest, AllowedHosts) {
  struct Case {
    std::string host, bind;
    bool allowed;
  } cases[] = {
      {"localhost:17132", "localhost", true},
      {"LocalHost", "localhost", true},
      {"127.0.0.1:17132", "localhost", true},
      {"10.1.2.3", "localhost", true},
      {"[::1]:17132", "localhost", true},
      {"[::1]", "localhost", true},
      {"myhost.lan:80", "MyHost.lan", true},
      {"", "localhost", true},           // no Host header
      // Every interface: still no DNS name but localhost, so rebinding stays blocked.
      {"evil.example:17132", "", false},
      {"myhost.lan", "", false},
      {":17132", "", false},
      {"localhost:17132", "", true},
      {"192.168.1.5:17132", "", true},
      {"[fe80::1]:17132", "", true},
      {"evil.example:17132", "localhost", false},
      {"localhost.evil.example", "localhost", false},
      {"127.0.0.1.evil.example", "localhost", false},
      {"localhost:80@evil", "localhost", false},
      {"[::1", "localhost", false},
      {"[evil.example]", "localhost", false},
      {"::1", "localhost", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAllowedOfflineHost(c.host, c.bind), c.allowed) << c.host << " / " << c.bind;
  }
}

}  // namespace
}  // namespace ziphost
