#include <cstdlib>  // on glibc this defines __GLIBC__, which the checks below test

#include "sys/allocator.h"
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ziphost {

// Setting the thresholds fixes them: glibc stops moving them with each block freed.
void ReturnLargeBlocksAtOnce() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace ziphost
