/*
 * Checks which listen addresses keep their host and which are opened as localhost.
 */
#include "launcher/page_address.h"

#include <gtest/gtest.h>

namespace ziphost {
namespace {

TEST(PageAddressTest, EveryInterfaceIsOpenedAsLocalhost) {
  // The first four keep their host, "[::1]" included, as it is loopback and not every interface;
  // the port is kept throughout.
  for (const auto& [listen_to, page] : std::initializer_list<std::pair<const char*, const char*>>{
           {"localhost:17132", "http://localhost:17132"},
           {"127.0.0.1:8080", "http://127.0.0.1:8080"},
           {"[::1]:80", "http://[::1]:80"},
           {"myhost.lan:17132", "http://myhost.lan:17132"},
           {":17132", "http://localhost:17132"},
           {"0.0.0.0:17132", "http://localhost:17132"},
           {"[::]:17132", "http://localhost:17132"},
       }) {
    EXPECT_EQ(PageAddress(listen_to), page) << listen_to;
  }
}

}  // namespace
}  // namespace ziphost
