#include "sys/read_write_lock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>
#include <thread>

namespace ziphost {
namespace {

// Asked from another thread: the locks are not reentrant, and a thread that holds one
// may not ask again.
template <typename Try>
bool FromAnotherThread(Try attempt) {
  bool got = false;
  std::thread([&] { got = attempt(); }).join();
  return got;
}

TEST(ReadWriteLock, ReadersShareAndAWriterHoldsAlone) {
  ReadWriteLock lock;
  auto reader = [&] {
    if (!lock.try_lock_shared()) return false;
    lock.unlock_shared();
    return true;
  };
  auto writer = [&] {
    if (!lock.try_lock()) return false;
    lock.unlock();
    return true;
  };
  {
    std::shared_lock read(lock);
    EXPECT_TRUE(FromAnotherThread(reader));
    EXPECT_FALSE(FromAnotherThread(writer));
  }
  {
    std::unique_lock write(lock);
    EXPECT_FALSE(FromAnotherThread(reader));
    EXPECT_FALSE(FromAnotherThread(writer));
  }
  EXPECT_TRUE(FromAnotherThread(writer));
}

}  // namespace
}  // namespace ziphost
