#include <algorithm>
#include <thread>

#include "sys/processors.h"

namespace ziphost {

size_t ProcessorsForThisProcess() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace ziphost
