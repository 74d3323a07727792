#include "http/connection_registry.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ziphost::http {
namespace {

using Clock = ConnectionRegistry::Clock;
using Phase = ConnectionRegistry::Phase;

// A connection whose thread moves to a phase (none: it has received nothing yet) and then
// blocks, as a read would, until it is interrupted or released.
class FakeConnection {
 public:
  FakeConnection(ConnectionRegistry& registry, std::optional<Phase> phase) {
    std::promise<void> entered;
    Status started = registry.Start([this] { Wake(true); },
                                    [this, &registry, phase, &entered](ConnectionRegistry::Id id) {
                                      if (phase) EXPECT_TRUE(registry.Enter(id, *phase));
                                      entered.set_value();
                                      std::unique_lock lock(mutex_);
                                      woken_.wait(lock, [this] { return woken_up_; });
                                      if (interrupted_) {
                                        // What a connection does next once interrupted.
                                        refused_next_ = !registry.Enter(id, Phase::kServing);
                                      }
                                    });
    EXPECT_TRUE(started.ok()) << started.message();
    entered.get_future().wait();
  }

  bool interrupted() {
    std::lock_guard lock(mutex_);
    return interrupted_;
  }
  void Release() { Wake(false); }
  bool refused_next() const { return refused_next_; }  // REQUIRES: its thread has ended

 private:
  void Wake(bool interrupted) {
    std::lock_guard lock(mutex_);
    interrupted_ = interrupted_ || interrupted;
    woken_up_ = true;
    woken_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable woken_;
  bool woken_up_ = false;
  bool interrupted_ = false;
  bool refused_next_ = false;
};

using Connections = std::vector<std::unique_ptr<FakeConnection>>;

// Releases every connection and waits until their threads have ended.
void EndAll(ConnectionRegistry& registry, Connections& connections) {
  for (auto& connection : connections) connection->Release();
  const Clock::time_point began = Clock::now();
  while (registry.InterruptIdle(Clock::now(), began) > 0) {
    registry.WaitForAnEnd(Clock::now() + std::chrono::milliseconds(100));
  }
}

std::vector<bool> Interrupted(Connections& connections) {
  std::vector<bool> interrupted;
  for (auto& connection : connections) interrupted.push_back(connection->interrupted());
  return interrupted;
}

TEST(ConnectionRegistry, ShutdownInterruptsWaitingAtOnceAndUnfinishedHeadsAfterTheirGrace) {
  ConnectionRegistry registry;
  Connections connections;
  for (std::optional<Phase> phase : {std::optional(Phase::kWaiting), std::optional<Phase>(),
                                     std::optional(Phase::kHead), std::optional(Phase::kServing)}) {
    connections.push_back(std::make_unique<FakeConnection>(registry, phase));
  }
  const Clock::time_point began = Clock::now();
  EXPECT_FALSE(registry.ShuttingDownFlag());
  EXPECT_EQ(registry.InterruptIdle(began, began), 4u);
  EXPECT_TRUE(registry.ShuttingDownFlag());
  EXPECT_EQ(Interrupted(connections), (std::vector<bool>{true, false, false, false}));
  registry.InterruptIdle(began + ConnectionRegistry::kHeadGrace / 2, began);
  EXPECT_EQ(Interrupted(connections), (std::vector<bool>{true, false, false, false}));
  registry.InterruptIdle(began + ConnectionRegistry::kHeadGrace, began);
  // A request under way is never interrupted, however long the shutdown lasts.
  EXPECT_EQ(Interrupted(connections), (std::vector<bool>{true, true, true, false}));
  EndAll(registry, connections);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(connections[i]->refused_next()) << i;
  EXPECT_FALSE(connections[3]->refused_next());
}

TEST(ConnectionRegistry, RoomIsMadeByInterruptingThoseWaitingLongestOnly) {
  ConnectionRegistry registry;
  Connections connections;
  // Opened in this order: the silent one has waited longest, then each waiting one in turn.
  for (std::optional<Phase> phase : {std::optional<Phase>(), std::optional(Phase::kWaiting),
                                     std::optional(Phase::kServing), std::optional(Phase::kWaiting),
                                     std::optional(Phase::kHead), std::optional(Phase::kWaiting)}) {
    connections.push_back(std::make_unique<FakeConnection>(registry, phase));
  }
  EXPECT_EQ(registry.InterruptLongestWaiting(2), 2u);
  EXPECT_EQ(Interrupted(connections), (std::vector<bool>{true, true, false, false, false, false}));
  // More asked for than are waiting: the head and the request under way stay.
  EXPECT_EQ(registry.InterruptLongestWaiting(10), 2u);
  EXPECT_EQ(Interrupted(connections), (std::vector<bool>{true, true, false, true, false, true}));
  EXPECT_EQ(registry.InterruptLongestWaiting(10), 0u);
  EXPECT_FALSE(registry.ShuttingDownFlag());
  EndAll(registry, connections);
}

}  // namespace
}  // namespace ziphost::http
