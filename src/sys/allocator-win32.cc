#include "sys/allocator.h"

namespace ziphost {

// The Windows heap gives large blocks back to the system as they are freed.
void ReturnLargeBlocksAtOnce() {}

}  // namespace ziphost
