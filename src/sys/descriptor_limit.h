// How many descriptors the process may hold open at once.
#pragma once

namespace ziphost {

// Raises the process's soft limit on open descriptors to its hard limit, so that the
// connections a browser keeps open never take the last ones. Where the system refuses, the
// limit stays as it was; Windows has no such limit for sockets. Call once, at start-up.
void RaiseDescriptorLimit();

}  // namespace ziphost
