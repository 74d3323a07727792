#ifndef ZIPHOST_SYS_DETACHED_THREAD_H_
#define ZIPHOST_SYS_DETACHED_THREAD_H_

#include <functional>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "sys/end_process.h"
#include "sys/status.h"

namespace ziphost {

// Runs `run` on a thread of its own that nobody joins; an error when the system has no
// thread to give (its thread limit reached). The thread starts `run` only once it has
// been detached: with MinGW-w64's thread library, a thread that ends while it is being
// detached has its record freed twice, and two later threads then share one identity
// (a join of one from the other fails with "Resource deadlock avoided").
inline Status StartDetached(std::function<void()> run) {
  std::promise<void> detached;
  try {
    std::thread([run = std::move(run), ready = detached.get_future()] {
      ready.wait();
      run();
      NoteThreadEnding();
    }).detach();
  } catch (const std::system_error& e) {
    return Status::Io(std::string("thread: ") + e.what());
  }
  detached.set_value();
  return Status::Ok();
}

}  // namespace ziphost

#endif  // ZIPHOST_SYS_DETACHED_THREAD_H_
