// Ends the process at once, whatever its other threads are doing: a thread may be
// waiting on the console or on a browser's start-up delay, and none of them is waited
// for, unwound, or given its exit handlers. Only a thread that is ending already is let
// finish.
#pragma once

namespace ziphost {

// Standard error is the caller's to flush first.
[[noreturn]] void EndProcess(int status);

// The last call of a thread that nobody joins: EndProcess lets such a thread finish
// ending before it ends the process.
void NoteThreadEnding();

}  // namespace ziphost
