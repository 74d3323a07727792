/*
 * Checks ParseHost against two tables: values it must take, with the kind and address expected,
 * and values it must refuse. The first also checks that `value` comes back unchanged, port and
 * case included.
 */
#include "http/host.h"

#include <gtest/gtest.h>

#include <string>

namespace ziphost::http {
namespace {

TEST(ParseHostTest, KindAndAddress) {
  using Kind = Host::Kind;
  struct Case {
    std::string value;
    Kind kind;
    std::string address;
  } cases[] = {
      {"localhost", Kind::kName, "localhost"},
      {"LocalHost:17132", Kind::kName, "LocalHost"},
      {"a%2Db.example", Kind::kName, "a%2Db.example"},
      {"127.0.0.1.evil.example:80", Kind::kName, "127.0.0.1.evil.example"},
      {"localhost:", Kind::kName, "localhost"},
      {":17132", Kind::kName, ""},
      {"", Kind::kName, ""},
      {"127.0.0.1:80", Kind::kIpv4, "127.0.0.1"},
      {"[::1]", Kind::kIpv6, "::1"},
      {"[::ffff:127.0.0.1]:17132", Kind::kIpv6, "::ffff:127.0.0.1"},
      {"[v7.fe:x]", Kind::kIpFuture, "v7.fe:x"},
      {"[V7.x]", Kind::kIpFuture, "V7.x"},
  };
  for (const Case& c : cases) {
    std::optional<Host> host = ParseHost(c.value);
    // An ASSERT, since the checks after it read through `host`; it ends the test at the first
    // value refused.
    ASSERT_TRUE(host) << c.value;
    EXPECT_EQ(host->value, c.value);
    EXPECT_EQ(host->kind, c.kind) << c.value;
    EXPECT_EQ(host->address, c.address) << c.value;
  }
}

TEST(ParseHostTest, NotHostAndPort) {
  for (const char* value :
       {"a b", "a/b", "a:b", "a:1:2", "a%zz", "a%2", "a@b", "::1", "[::1", "[::1]x", "[::1]:8x",
        "[1::2::3]", "[fe80::1%eth0]", "[127.0.0.1]", "[v.x]", "[v7.]", "[]", "caf\xc3\xa9"}) {
    EXPECT_FALSE(ParseHost(value)) << value;
  }
}

}  // namespace
}  // namespace ziphost::http
