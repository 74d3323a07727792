// How many processors this process may run on.
#pragma once

#include <cstddef>

namespace ziphost {

// At least 1. A process confined to some processors (taskset, a container's share) counts
// those alone.
size_t ProcessorsForThisProcess();

}  // namespace ziphost
