/*
 * Checks with four sending threads that no Send returns before Receive, and that all of them do
 * after it.
 */
#include "sys/stop_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace ziphost {
namespace {

TEST(StopChannelTest, SendWaitsUntilTakenAndLaterSendsReturnAtOnce) {
  StopChannel stop;
  std::atomic<int> returned{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < 4; ++i) {
    senders.emplace_back([&] {
      stop.Send();
      ++returned;
    });
  }
  // Gives a Send that fails to wait the time to return and be counted; a slow thread start cannot
  // fail the test.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(returned.load(), 0) << "a send returned before the stop was taken";
  stop.Receive();
  for (auto& t : senders) t.join();
  EXPECT_EQ(returned.load(), 4);
  stop.Send();  // after the stop was taken: must not block
}

}  // namespace
}  // namespace ziphost
