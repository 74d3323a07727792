// How the memory allocator gives back what the program frees.
#pragma once

namespace ziphost {

// Has every large block the program frees go back to the system at once. By default glibc
// raises its threshold for that to the size of the largest block freed so far, so after
// a burst of large, short-lived buffers (request heads near the 1 MiB limit on many
// threads) each thread's arena keeps them resident for good. Call once, before threads.
void ReturnLargeBlocksAtOnce();

}  // namespace ziphost
