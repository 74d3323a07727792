#include <windows.h>

#include <cstdlib>

#include "sys/end_process.h"

namespace ziphost {

// Not ExitProcess, which std::_Exit calls: that ends the other threads wherever they
// stand, inside a heap or console call even, and then runs every module's detach code and
// the thread-local destructors, which may trip over what those threads left half done.
// Terminating runs nothing after the threads end.
void EndProcess(int status) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  std::_Exit(status);  // not reached: the process ends with its calling thread
}

}  // namespace ziphost
