// Ends the process at once, whatever its other threads are doing: a thread may be
// waiting on the console or on a browser's start-up delay, and none of them is waited
// for, unwound, or given its exit handlers.
#pragma once

namespace ziphost {

// Standard error is the caller's to flush first.
[[noreturn]] void EndProcess(int status);

}  // namespace ziphost
