#ifndef ZIPHOST_SYS_DETACHED_THREAD_H_
#define ZIPHOST_SYS_DETACHED_THREAD_H_

#include <functional>
#include <future>
#include <thread>
#include <utility>

namespace ziphost {

// Runs `run` on a thread of its own that nobody joins. The thread starts `run` only once
// it has been detached: with MinGW-w64's thread library, a thread that ends while it is
// being detached has its record freed twice, and two later threads then share one
// identity (a join of one from the other fails with "Resource deadlock avoided").
inline void StartDetached(std::function<void()> run) {
  std::promise<void> detached;
  std::thread([run = std::move(run), ready = detached.get_future()] {
    ready.wait();
    run();
  }).detach();
  detached.set_value();
}

}  // namespace ziphost

#endif  // ZIPHOST_SYS_DETACHED_THREAD_H_
