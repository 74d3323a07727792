#include "sys/per_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace ziphost {
namespace {

TEST(PerThreadTest, EachThreadKeepsItsOwnValue) {
  static PerThread<std::string> names;
  names.Get() = "main";
  std::string seen_by_other;
  std::thread other([&] {
    seen_by_other = names.Get();
    names.Get() = "other";
  });
  other.join();
  EXPECT_EQ(seen_by_other, "");
  EXPECT_EQ(names.Get(), "main");
}

// Threads that come and go, as one per connection does: every value is destroyed once,
// when its own thread ends, and the heap survives the churn.
TEST(PerThreadTest, ValueIsDestroyedWhenItsThreadEnds) {
  static std::atomic<int> alive{0};
  struct Counted {
    Counted() { ++alive; }
    ~Counted() { --alive; }
    std::string text;
  };
  static PerThread<Counted> counted;
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([] { counted.Get().text.assign(1000, 'x'); });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(alive.load(), 0) << "round " << round;
  }
}

}  // namespace
}  // namespace ziphost
