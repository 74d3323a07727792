/*
 * Reads both limits first, because setrlimit sets the pair and the hard one must stay unchanged.
 */
#include <sys/resource.h>

#include "sys/descriptor_limit.h"

namespace ziphost {

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace ziphost
