#include "ziphandler/host_guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace ziphost {
namespace {

// What the guard makes of a Host header as sent; one that does not parse is refused by
// the request checks before the guard, and is not allowed here.
bool Allowed(std::string_view header, std::string_view bind) {
  const std::optional<http::Host> host = http::ParseHost(header);
  return host && IsAllowedOfflineHost(*host, bind);
}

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
      {"[v7.fe:x]", "localhost", false},  // a future form is no address of today
      {"localhos%74", "localhost", false},  // escapes are not undone
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Allowed(c.host, c.bind), c.allowed) << c.host << " / " << c.bind;
  }
}

}  // namespace
}  // namespace ziphost
