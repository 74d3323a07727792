// The signals are blocked in every thread and taken by one thread with sigwait, so
// nothing runs in a signal handler.
#include <signal.h>

#include <atomic>

#include "sys/detached_thread.h"
#include "sys/end_process.h"
#include "sys/exit_cleanup.h"
#include "sys/stop_signals.h"

namespace ziphost {
namespace {

std::atomic<StopChannel*> term_stop{nullptr};  // set once serving starts

// Before serving there is nothing to stop gracefully, and a download has no time limit:
// SIGTERM ends the process by its default action, once the temporary files are gone.
[[noreturn]] void EndBySigterm() {
  RunExitCleanup();
  signal(SIGTERM, SIG_DFL);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
  raise(SIGTERM);  // unblocked in this thread, so it ends the process before returning
  EndProcess(128 + SIGTERM);
}

// Sends the graceful stop on a thread of its own, so that signals are taken meanwhile.
// With no thread to spare (connections hold them all) this one waits instead until the
// main thread takes the stop, and takes signals again after it.
void SendStop(StopChannel& stop) {
  if (!StartDetached([&stop] { stop.Send(); }).ok()) stop.Send();
}

}  // namespace

Status HandleStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a client gone mid-reply is an error value, not a death

  return StartDetached([set] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (sig == SIGINT) {
        RunExitCleanup();
        EndProcess(2);
      }
      StopChannel* stop = term_stop.load();
      if (!stop) EndBySigterm();
      SendStop(*stop);
    }
  });
}

void SendStopOnTerm(StopChannel& stop) { term_stop.store(&stop); }

void EndOnTerm() { term_stop.store(nullptr); }

}  // namespace ziphost
