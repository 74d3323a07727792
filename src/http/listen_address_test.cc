/*
 * Checks which listen addresses ReachesBeyondLoopback counts as open to other machines.
 */
#include "http/listen_address.h"

#include <gtest/gtest.h>

#include <string>

namespace ziphost::http {
namespace {

TEST(ListenAddressTest, ReachesBeyondLoopback) {
  struct Case {
    std::string address;
    bool beyond;
  } cases[] = {
      {"localhost:17132", false}, {"127.0.0.1:17132", false},
      {"127.0.0.2:80", false},    {"[::1]:17132", false},
      {":17132", true},           {"0.0.0.0:17132", true},
      {"[::]:17132", true},       {"192.168.1.5:17132", true},
      {"[fe80::1]:17132", true},  {"localhost", false},  // no port: it listens nowhere
  };
  // "localhost:17132" goes through the system's resolver, so its case holds only where that name
  // gives loopback addresses alone.
  for (const Case& c : cases) EXPECT_EQ(ReachesBeyondLoopback(c.address), c.beyond) << c.address;
}

}  // namespace
}  // namespace ziphost::http
