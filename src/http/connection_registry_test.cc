#include "http/connection_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace ziphost::http {
namespace {

using Clock = ConnectionRegistry::Clock;
using Phase = ConnectionRegistry::Phase;

// A connection that has moved to a phase (none: it has received nothing yet) and waits,
// as a read would, until it is interrupted.
class FakeConnection {
 public:
  FakeConnection(ConnectionRegistry& registry, std::optional<Phase> phase)
      : registry_(registry), entry_(registry.Add([this] { interrupted_ = true; })) {
    if (phase) {
      EXPECT_TRUE(registry.Enter(entry_, *phase));
    }
  }

  bool interrupted() const { return interrupted_; }
  // What a connection does next, once woken: true when it may go on serving.
  bool EnterServing() { return registry_.Enter(entry_, Phase::kServing); }
  bool EnterWaiting() { return registry_.Enter(entry_, Phase::kWaiting); }
  // More of its head arrived: it holds `held` bytes of it.
  bool Arrived(size_t held) { return registry_.HeadArrived(entry_, held); }
  void Close() { registry_.Remove(entry_); }

 private:
  ConnectionRegistry& registry_;
  ConnectionRegistry::Entry* const entry_;
  std::atomic<bool> interrupted_ = false;
};

using Connections = std::vector<std::unique_ptr<FakeConnection>>;

Connections Open(ConnectionRegistry& registry, std::initializer_list<std::optional<Phase>> phases) {
  Connections connections;
  for (std::optional<Phase> phase : phases) {
    connections.push_back(std::make_unique<FakeConnection>(registry, phase));
  }
  return connections;
}

// A clock that ticks coarsely (Windows': every 100 ns) gives steps close together the
// same time; a step taken after this is later.
void WaitForTheClockToTick() {
  const Clock::time_point before = Clock::now();
  while (Clock::now() == before) {
  }
}

std::vector<bool> Interrupted(Connections& connections) {
  std::vector<bool> interrupted;
  for (auto& connection : connections) interrupted.push_back(connection->interrupted());
  return interrupted;
}

// Each connection is told of the shutdown once, at its first round, or at once when it
// asks after that; one that has closed, never.
TEST(ConnectionRegistry, ConnectionsAreToldOnceWhenTheShutdownBegins) {
  ConnectionRegistry registry;
  Connections connections = Open(registry, {Phase::kServing, Phase::kServing});
  int told = 0, closed_told = 0, late_told = 0;
  ConnectionRegistry::Entry* serving = registry.Add([] {});
  ConnectionRegistry::Entry* closed = registry.Add([] {});
  ASSERT_TRUE(registry.Enter(serving, Phase::kServing));
  registry.OnShutdown(serving, [&] { ++told; });
  registry.OnShutdown(closed, [&] { ++closed_told; });
  registry.Remove(closed);
  EXPECT_EQ(told, 0);
  const Clock::time_point began = Clock::now();
  registry.InterruptIdle(began, began);
  registry.InterruptIdle(began + ConnectionRegistry::kHeadGrace, began);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(closed_told, 0);
  ConnectionRegistry::Entry* late = registry.Add([] {});
  registry.OnShutdown(late, [&] { ++late_told; });
  EXPECT_EQ(late_told, 1);
  for (ConnectionRegistry::Entry* entry : {serving, late}) registry.Remove(entry);
  for (auto& connection : connections) connection->Close();
}

TEST(ConnectionRegistry, ShutdownInterruptsWaitingAtOnceAndUnfinishedHeadsAfterTheirGrace) {
  ConnectionRegistry registry;
  Connections connections =
      Open(registry, {Phase::kWaiting, std::nullopt, Phase::kHead, Phase::kServing});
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
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(connections[i]->EnterServing()) << i;
  EXPECT_TRUE(connections[3]->EnterServing());
  // Its request done, the connection closes rather than wait for another.
  EXPECT_FALSE(connections[3]->EnterWaiting());
  EXPECT_FALSE(registry.WaitUntilEmpty(Clock::now()));
  for (auto& connection : connections) connection->Close();
  EXPECT_TRUE(registry.WaitUntilEmpty(Clock::now()));
  EXPECT_EQ(registry.InterruptIdle(Clock::now(), began), 0u);
}

TEST(ConnectionRegistry, RoomIsMadeFromThoseWaitingLongestThenFromStalledHeads) {
  ConnectionRegistry registry;
  // Opened in this order: the silent one has waited longest, then each waiting one in turn.
  Connections connections = Open(registry, {std::nullopt, Phase::kWaiting, Phase::kServing,
                                            Phase::kWaiting, Phase::kHead, Phase::kWaiting});
  const Clock::time_point now = Clock::now();
  EXPECT_EQ(registry.InterruptToMakeRoom(2, now), 2u);
  EXPECT_EQ(Interrupted(connections), (std::vector<bool>{true, true, false, false, false, false}));
  // More asked for than are waiting: the head, still arriving, and the request under way stay.
  EXPECT_EQ(registry.InterruptToMakeRoom(10, now), 2u);
  EXPECT_EQ(Interrupted(connections), (std::vector<bool>{true, true, false, true, false, true}));
  EXPECT_EQ(registry.InterruptToMakeRoom(10, now), 0u);
  // A head that has had no byte for a while goes too; a request under way never.
  EXPECT_EQ(registry.InterruptToMakeRoom(10, now + ConnectionRegistry::kStalledHead), 1u);
  EXPECT_EQ(Interrupted(connections), (std::vector<bool>{true, true, false, true, true, true}));
  EXPECT_FALSE(registry.ShuttingDownFlag());
  EXPECT_EQ(registry.Count(), 6u);
  for (auto& connection : connections) connection->Close();
  EXPECT_EQ(registry.Count(), 0u);
}

TEST(ConnectionRegistry, StalledHeadsGoInTheOrderTheyStalled) {
  ConnectionRegistry registry;
  ConnectionRegistry::Entry* first = registry.Add([] {});
  ConnectionRegistry::Entry* second = registry.Add([] {});
  ASSERT_TRUE(registry.Enter(first, Phase::kHead));
  ASSERT_TRUE(registry.Enter(second, Phase::kHead));
  // The first head got a byte last: the second has stalled longer.
  WaitForTheClockToTick();
  ASSERT_TRUE(registry.HeadArrived(first, 100));
  const Clock::time_point later = Clock::now() + 2 * ConnectionRegistry::kStalledHead;
  EXPECT_EQ(registry.InterruptToMakeRoom(1, later), 1u);
  EXPECT_FALSE(registry.HeadArrived(second, 200));
  EXPECT_TRUE(registry.HeadArrived(first, 200));
  registry.Remove(first);
  registry.Remove(second);
}

TEST(ConnectionRegistry, HeadsHeldTogetherBeyondTheLimitLoseTheLargestFirst) {
  constexpr size_t kMiB = 1 << 20;
  constexpr size_t kHeads = ConnectionRegistry::kHeldHeadsLimit / kMiB;
  ConnectionRegistry registry;
  Connections heads;
  for (size_t i = 0; i < kHeads + 2; ++i) {
    heads.push_back(std::make_unique<FakeConnection>(registry, Phase::kHead));
  }
  // Up to the limit every head is kept.
  for (size_t i = 0; i < kHeads - 1; ++i) EXPECT_TRUE(heads[i]->Arrived(kMiB)) << i;
  EXPECT_TRUE(heads[kHeads - 1]->Arrived(kMiB / 2));
  // The head that takes them past it is the largest: it goes, alone.
  EXPECT_FALSE(heads[kHeads]->Arrived(2 * kMiB));
  EXPECT_TRUE(heads[kHeads]->interrupted());
  // Of equal heads, the one that has waited longest goes; a head that shrinks frees room.
  EXPECT_TRUE(heads[kHeads - 1]->Arrived(kMiB / 4));
  EXPECT_TRUE(heads[kHeads + 1]->Arrived(kMiB / 2 + kMiB / 4));  // exactly at the limit
  std::vector<bool> expected(kHeads + 2, false);
  expected[kHeads] = true;
  EXPECT_EQ(Interrupted(heads), expected);
  EXPECT_TRUE(heads[kHeads + 1]->Arrived(kMiB / 2 + kMiB / 4 + 1));
  expected[0] = true;
  EXPECT_EQ(Interrupted(heads), expected);
  // A head that has become a request is no longer counted.
  EXPECT_TRUE(heads[1]->EnterServing());
  EXPECT_TRUE(heads[kHeads + 1]->Arrived(2 * kMiB));
  EXPECT_EQ(Interrupted(heads), expected);
  for (auto& head : heads) head->Close();
}

// Connections on loops of their own move through their phases while the shutdown
// interrupts them from its thread: each ends, none is interrupted while serving.
TEST(ConnectionRegistry, ShutdownMeetsConnectionsOnOtherThreads) {
  ConnectionRegistry registry;
  std::vector<std::thread> loops;
  std::atomic<int> interrupted_while_serving = 0;
  std::atomic<bool> woken[4] = {};
  for (int i = 0; i < 4; ++i) {
    ConnectionRegistry::Entry* entry = registry.Add([&woken, i] { woken[i] = true; });
    loops.emplace_back([&, entry, i] {
      while (registry.Enter(entry, Phase::kWaiting) && registry.Enter(entry, Phase::kServing)) {
        if (woken[i]) ++interrupted_while_serving;
      }
      registry.Remove(entry);
    });
  }
  const Clock::time_point began = Clock::now();
  registry.InterruptIdle(began, began);
  EXPECT_TRUE(registry.WaitUntilEmpty(Clock::now() + std::chrono::seconds(60)));
  for (auto& loop : loops) loop.join();
  EXPECT_EQ(interrupted_while_serving, 0);
}

}  // namespace
}  // namespace ziphost::http
