/*
 * Checks WaitsForEnter against a table of exit statuses and console states, so no real console is
 * needed.
 */
#include "launcher/console_window.h"

#include <gtest/gtest.h>

namespace ziphost {
namespace {

TEST(ConsoleWindowTest, OnlyAFailedStartAloneInItsWindowWaitsForEnter) {
  struct Case {
    const char* what;
    int exit_status;
    ConsoleAttachment console;
    bool waits;
  };
  // Only the first row meets all three conditions. The others break one each, save the row without
  // a console, which breaks two.
  for (const Case& c : {
           Case{"started from Explorer", 1, {1, true}, true},
           Case{"from cmd, PowerShell or a terminal tab", 1, {2, true}, false},
           Case{"input redirected", 1, {1, false}, false},
           Case{"no console at all", 1, {0, false}, false},
           Case{"a normal stop", 0, {1, true}, false},
           Case{"Ctrl+C, or a bad option", 2, {1, true}, false},
       }) {
    EXPECT_EQ(WaitsForEnter(c.exit_status, c.console), c.waits) << c.what;
  }
}

}  // namespace
}  // namespace ziphost
