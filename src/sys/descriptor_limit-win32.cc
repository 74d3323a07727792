#include "sys/descriptor_limit.h"

namespace ziphost {

// Sockets and file handles are bounded only by memory there.
void RaiseDescriptorLimit() {}

}  // namespace ziphost
