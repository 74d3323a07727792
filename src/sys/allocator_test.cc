#include "sys/allocator.h"

#include <gtest/gtest.h>

#include <cstdlib>  // on glibc this defines __GLIBC__
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ziphost {
namespace {

// A block the compiler must allocate: it may drop a malloc whose block nobody uses.
void* volatile kept;

// After a large block has been freed, a block of 256 KiB still goes back to the system
// when freed: it is mapped on its own, not carved out of an arena that keeps it.
TEST(AllocatorTest, LargeBlocksAreMappedOnTheirOwnAfterALargerOneWasFreed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator stands in for glibc's";
#elif defined(__GLIBC__)
  ReturnLargeBlocksAtOnce();
  kept = std::malloc(8 << 20);
  std::free(kept);  // by default this raises glibc's threshold to 8 MiB
  const size_t mapped_before = mallinfo2().hblks;
  kept = std::malloc(256 << 10);
  const size_t mapped_with_block = mallinfo2().hblks;
  std::free(kept);
  EXPECT_EQ(mapped_with_block, mapped_before + 1);
#else
  GTEST_SKIP() << "only glibc keeps freed large blocks by default";
#endif
}

}  // namespace
}  // namespace ziphost
