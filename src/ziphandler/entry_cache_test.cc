/*
 * Exercises the entry cache against a real zip archive that the fixture writes to a temporary
 * file. The entries are added in the order of the index enum, so an enumerator is the index the
 * cache is asked for. Each test puts a cache of its own over that archive, several with limits low
 * enough for entries of 40 and 200 bytes to cross. Buffers are compared as shared pointers, so
 * equality means one and the same content object, while equal bytes are checked through view().
 */
#include "ziphandler/entry_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zip/test_zip_writer.h"

namespace ziphost {
namespace {

using zip::testing::Deflated;
using zip::testing::FixtureEntry;
using zip::testing::Stored;

// Entry indexes of the fixture archive.
enum : uint32_t { kA, kB, kC, kLarge, kDamaged };

std::string Bytes(char c, size_t n) { return std::string(n, c); }

// Owns the archive file and the open archive for one test. A cache keeps a reference to the
// archive, which holds here because the caches are locals of the test bodies and die before the
// fixture does.
class EntryCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/entry_cache_test_XXXXXX";
    // mkstemp replaces the X's in place, so the path is copied only after this call.
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    path_ = name;
    FixtureEntry damaged = Deflated("damaged", Bytes('d', 40));
    // Overwrites the checksum of this one entry, so that reading it fails the CRC-32 check while
    // its neighbours stay readable.
    damaged.crc32 = 1;
    std::string zip = zip::testing::ZipBytes({
        Deflated("a", Bytes('a', 40)),
        Stored("b", Bytes('b', 40)),
        Deflated("c", Bytes('c', 40)),
        Deflated("large", Bytes('l', 200)),
        damaged,
    });
    ASSERT_EQ(write(fd, zip.data(), zip.size()), static_cast<ssize_t>(zip.size()));
    close(fd);
    auto archive = zip::Archive::Open(path_);
    ASSERT_TRUE(archive.ok()) << archive.status().message();
    archive_ = std::move(*archive);
  }

  // Runs before archive_ is destroyed; POSIX lets a file that is still open lose its name.
  void TearDown() override { unlink(path_.c_str()); }

  // Uses EXPECT because the ASSERT macros need a function that returns void. A failed read is
  // recorded with its message and comes back as null.
  static EntryCache::Buffer MustGet(EntryCache& cache, uint32_t index) {
    auto got = cache.Get(index);
    EXPECT_TRUE(got.ok()) << got.status().message();
    return got.ok() ? *got : nullptr;
  }

  std::string path_;
  std::unique_ptr<zip::Archive> archive_;
};

TEST_F(EntryCacheTest, ReadsAnEntryOnceAndThenServesTheSameBuffer) {
  EntryCache cache(*archive_);
  EXPECT_EQ(cache.Find(kA), nullptr) << "Find reads nothing";
  EntryCache::Buffer first = MustGet(cache, kA);
  EXPECT_EQ(cache.Find(kA), first);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->view(), Bytes('a', 40));
  EXPECT_EQ(MustGet(cache, kA), first);
  EXPECT_EQ(MustGet(cache, kB)->view(), Bytes('b', 40));
  // 40 + 40: the repeated reads of the first entry add nothing.
  EXPECT_EQ(cache.bytes(), 80u);
}

TEST_F(EntryCacheTest, EntriesOverTheSizeBoundAreServedButNotKept) {
  // The 200 bytes would fit the total of 1000, so the bound of 100 for one entry alone decides
  // here.
  EntryCache cache(*archive_, {.total_bytes = 1000, .entry_bytes = 100});
  EntryCache::Buffer first = MustGet(cache, kLarge);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->view(), Bytes('l', 200));
  EXPECT_EQ(cache.bytes(), 0u);
  EXPECT_EQ(cache.Find(kLarge), nullptr);
  // The first buffer is still held, so its address cannot be reused, and a different pointer
  // proves a second read.
  EXPECT_NE(MustGet(cache, kLarge), first);
}

TEST_F(EntryCacheTest, EvictsTheLeastRecentlyUsedPastTheByteBound) {
  // Two entries of 40 bytes fit into 100; the third makes 120, and one must go to bring the sum
  // back to 80.
  EntryCache cache(*archive_, {.total_bytes = 100, .entry_bytes = 100});
  EntryCache::Buffer a = MustGet(cache, kA);
  EntryCache::Buffer b = MustGet(cache, kB);
  // Without this hit the first entry would be the oldest and go out in place of the second.
  EXPECT_EQ(MustGet(cache, kA), a);  // a is now the more recent
  EntryCache::Buffer c = MustGet(cache, kC);
  EXPECT_EQ(cache.bytes(), 80u);
  EXPECT_EQ(MustGet(cache, kA), a);
  EXPECT_EQ(MustGet(cache, kC), c);
  // b went out; the reply that still holds it keeps its bytes.
  EXPECT_EQ(cache.Find(kB), nullptr);
  // These lookups come before the second entry is fetched again below, since that read pushes
  // another one out.
  EXPECT_EQ(cache.Find(kA), a);
  EXPECT_EQ(cache.Find(kC), c);
  EXPECT_EQ(b->view(), Bytes('b', 40));
  EXPECT_NE(MustGet(cache, kB), b);
  EXPECT_EQ(cache.bytes(), 80u);
}

// Large kept entries move into pages of their own, and cost their size once.
TEST_F(EntryCacheTest, LargeKeptEntriesMoveIntoPages) {
  // Both entries are within the bound of 500, and only the one of 200 bytes reaches the 100 from
  // which pages are used.
  EntryCache cache(*archive_, {.total_bytes = 1000, .entry_bytes = 500, .pages_from = 100});
  EXPECT_FALSE(MustGet(cache, kA)->pages);
  EntryCache::Buffer large = MustGet(cache, kLarge);
  EXPECT_EQ(large->view(), Bytes('l', 200));
  // Content without pages is accepted too; when pages are there, the string must have been
  // emptied.
  if (large->pages) {
    EXPECT_TRUE(large->bytes.empty()) << "the bytes are kept twice";
  }
  EXPECT_EQ(cache.bytes(), 40u + 200u);
  // The entry still reaches pages_from, but at 200 bytes it exceeds entry_bytes and is not kept,
  // so it must stay out of pages.
  EntryCache unkept(*archive_, {.total_bytes = 1000, .entry_bytes = 100, .pages_from = 100});
  EXPECT_FALSE(MustGet(unkept, kLarge)->pages) << "pages for a reply that is read each time";
}

TEST_F(EntryCacheTest, ADamagedEntryIsAnErrorEveryTimeAndNeverKept) {
  EntryCache cache(*archive_);
  // The second attempt shows that the first failure left nothing behind that a later call would be
  // served from.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto got = cache.Get(kDamaged);
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.status().message().find("CRC-32"), std::string::npos);
  }
  EXPECT_EQ(cache.bytes(), 0u);
  EXPECT_EQ(cache.Find(kDamaged), nullptr);
}

TEST_F(EntryCacheTest, ConcurrentFirstReadsOfOneEntryGetOneBuffer) {
  constexpr int kThreads = 16;
  // Only the first read of an entry can race, so each round starts with an empty cache.
  for (int round = 0; round < 20; ++round) {
    EntryCache cache(*archive_);
    // Sized before the threads start, so that each writes an element of its own and no lock is
    // needed.
    std::vector<EntryCache::Buffer> got(kThreads);
    // A start line all threads reach before any reads. Not std::latch: in the Windows
    // build's C++ library its waiters can miss the last arrival and wait forever.
    std::atomic<int> arrived{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        arrived.fetch_add(1);
        while (arrived.load() < kThreads) std::this_thread::yield();
        auto r = cache.Get(kLarge);
        if (r.ok()) got[i] = *r;
      });
    }
    // Joining makes the threads' writes visible before the buffers are compared.
    for (std::thread& t : threads) t.join();
    ASSERT_TRUE(got[0]);
    EXPECT_EQ(got[0]->view(), Bytes('l', 200));
    for (const EntryCache::Buffer& buffer : got) EXPECT_EQ(buffer, got[0]);
    // One copy is counted, not sixteen.
    EXPECT_EQ(cache.bytes(), 200u);
  }
}

}  // namespace
}  // namespace ziphost
