#include <sched.h>

#include <algorithm>
#include <thread>

#include "http/serving_threads.h"

namespace ziphost::http {

// A server confined to some processors (taskset, a container's share) would only switch
// between more loops than it has processors.
size_t LoopsForThisMachine() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    return std::max(1, CPU_COUNT(&allowed));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace ziphost::http
