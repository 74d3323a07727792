// StopChannel: the one-shot rendezvous between whoever asks ziphost to stop (the console,
// the page, SIGTERM) and the main thread, which waits for the first request.
// Thread-safe.
#pragma once

#include <condition_variable>
#include <mutex>

namespace ziphost {

class StopChannel {
 public:
  // Waits until the main thread has taken a stop request. Once one has been taken,
  // returns at once, so a second stop never holds up the shutdown.
  void Send();

  // Waits for the first Send and takes it. Called once, by the main thread.
  void Receive();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool sent_ = false;   // GUARDED_BY(mu_): a Send is waiting to be taken
  bool taken_ = false;  // GUARDED_BY(mu_): the main thread has taken the stop
};

}  // namespace ziphost
