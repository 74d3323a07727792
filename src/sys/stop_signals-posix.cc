// The signals are blocked in every thread and taken by one thread with sigwait, so
// nothing runs in a signal handler.
#include <signal.h>

#include <cstdlib>
#include <thread>

#include "sys/stop_signals.h"

namespace ziphost {

void HandleStopSignals(StopChannel& stop) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a client gone mid-reply is an error value, not a death

  std::thread([&stop, set] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (sig == SIGINT) std::_Exit(2);
      std::thread([&stop] { stop.Send(); }).detach();
    }
  }).detach();
}

}  // namespace ziphost
