#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "sys/end_process.h"

namespace ziphost {
namespace {

// Threads that nobody joins and whose work is done, as handles that are signalled once
// they have ended.
std::mutex ending_mutex;
std::vector<HANDLE> ending_threads;  // GUARDED_BY(ending_mutex)

// An ending thread takes microseconds; the bound only keeps a stuck one from holding
// the end up.
constexpr ULONGLONG kEndingWaitMs = 2000;

bool HasEnded(HANDLE thread) { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }

// Under Wine, a thread that is terminated while it is ending (past its own exit, before
// Wine has noted its end) faults in the signal that ends it, and the whole process then
// dies of SIGSEGV instead of ending with its status.
void WaitForEndingThreads() {
  std::lock_guard lock(ending_mutex);
  const ULONGLONG deadline = GetTickCount64() + kEndingWaitMs;
  for (HANDLE thread : ending_threads) {
    const ULONGLONG now = GetTickCount64();
    WaitForSingleObject(thread, now < deadline ? static_cast<DWORD>(deadline - now) : 0);
  }
}

}  // namespace

void NoteThreadEnding() {
  HANDLE self = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self,
                       SYNCHRONIZE, FALSE, 0)) {
    return;
  }
  std::lock_guard lock(ending_mutex);
  std::erase_if(ending_threads,
                [](HANDLE thread) { return HasEnded(thread) && CloseHandle(thread); });
  ending_threads.push_back(self);
}

// Not ExitProcess, which std::_Exit calls: that ends the other threads wherever they
// stand, inside a heap or console call even, and then runs every module's detach code and
// the thread-local destructors, which may trip over what those threads left half done.
// Terminating runs nothing after the threads end.
void EndProcess(int status) {
  WaitForEndingThreads();
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  std::_Exit(status);  // not reached: the process ends with its calling thread
}

}  // namespace ziphost
