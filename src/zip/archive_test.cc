/*
 * Builds zip files in memory, writes them to a scratch directory and checks what Archive gives
 * back: entries, lookups, identities, contents and errors. Damage enters at one of three points:
 * in a FixtureEntry before the zip is built, in the finished bytes, or in a copy of an Entry after
 * opening. The error tests keep apart what Open must refuse and what only Read can find.
 */
#include "zip/archive.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sys/test_scratch_dir.h"
#include "zip/test_zip_writer.h"

namespace ziphost::zip {
namespace {

using testing::Deflated;
using testing::FixtureEntry;
using testing::FixtureOptions;
using testing::Stored;
using testing::ZipBytes;

// Text with some repetition and some noise, so deflate has real work to do.
std::string SampleText(size_t n) {
  std::string s;
  // The fixed seed gives the same text in every run, so a failure can be repeated.
  uint32_t x = 12345;
  while (s.size() < n) {
    x = x * 1103515245 + 12345;
    s += (x >> 16) % 7 == 0 ? std::to_string(x) : "the quick brown fox ";
  }
  // The last piece added may run past n; the cut makes the length exact.
  s.resize(n);
  return s;
}

class ArchiveTest : public ScratchDirTest {
 protected:
  ArchiveTest() : ScratchDirTest("archive_test") {}

  std::string Write(const std::string& bytes, const std::string& name = "test.zip") {
    const std::string path = dir_ + "/" + name;
    // The stream is a temporary that dies at the end of this statement, so the bytes are flushed
    // and the file is closed before a caller opens the path.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // A failed open is recorded with its message and comes back as null, so callers must assert the
  // pointer before using it. Calls share one file name, and a later one overwrites the earlier
  // zip.
  std::unique_ptr<Archive> OpenBytes(const std::string& bytes) {
    auto archive = Archive::Open(Write(bytes));
    EXPECT_TRUE(archive.ok()) << archive.status().message();
    return archive.ok() ? std::move(*archive) : nullptr;
  }
};

TEST_F(ArchiveTest, ReadsStoredDeflatedAndDirectoryEntriesWithAndWithoutZip64) {
  const std::vector<FixtureEntry> fixture = {
      Stored("app/index.html", "<!DOCTYPE html>\n"),       Stored("app/css/", ""),
      Deflated("app/big.js", SampleText(300000)),          Deflated("app/empty.txt", ""),
      Deflated("app/caf\xe9 menu.txt", "names are bytes"),
  };
  for (bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64 ? "zip64" : "zip");
    // The longest comment the format allows puts the end record at the edge of the search.
    const std::string comment(0xffff, 'c');
    // The comment takes 65,535 bytes and the end record 22. FindEndRecord loads a tail of 65,557
    // bytes, which then starts exactly at the record, so the signature turns up only in the last
    // step of the search, at i = 0.
    auto archive = OpenBytes(ZipBytes(fixture, {.zip64 = zip64, .comment = comment}));
    ASSERT_TRUE(archive);
    ASSERT_EQ(archive->entries().size(), fixture.size());
    for (size_t i = 0; i < fixture.size(); ++i) {
      const Entry& entry = archive->entries()[i];
      EXPECT_EQ(entry.name, fixture[i].name);
      EXPECT_EQ(entry.method, fixture[i].method);
      EXPECT_EQ(entry.uncompressed_size, fixture[i].data.size());
      // The directory and the empty file go the same way as the others: their reads must succeed
      // and give an empty string.
      auto data = archive->Read(entry);
      ASSERT_TRUE(data.ok()) << data.status().message();
      EXPECT_EQ(*data, fixture[i].data) << entry.name;
    }
    // The byte e9 alone is not valid UTF-8, so this lookup works only if names are compared as raw
    // bytes.
    EXPECT_EQ(archive->Find("app/caf\xe9 menu.txt"), 4u);
  }
}

TEST_F(ArchiveTest, FindGivesTheLastEntryOfTheExactName) {
  // Entries 0, 2 and 4 share one name, so Find must give 4. Entry 3 differs by its trailing slash
  // and must not count as another copy.
  auto archive = OpenBytes(ZipBytes({
      Stored("a/dup.txt", "one"),
      Stored("a/other.txt", "x"),
      Deflated("a/dup.txt", "two"),
      Stored("a/dup.txt/", ""),
      Stored("a/dup.txt", "three"),
  }));
  ASSERT_TRUE(archive);
  ASSERT_EQ(archive->Find("a/dup.txt"), 4u);
  EXPECT_EQ(archive->Read(archive->entries()[4]).value(), "three");
  // Near misses: a prefix, a longer name, another case, a leading slash, the empty name, and a
  // directory that has files under it but no entry of its own.
  for (const char* miss : {"a/dup", "a/dup.txtx", "A/dup.txt", "/a/dup.txt", "", "a/"}) {
    EXPECT_EQ(archive->Find(miss), std::nullopt) << miss;
  }
}

TEST_F(ArchiveTest, IdentityIsTheSameOnlyForTheSameArchive) {
  const std::string bytes = ZipBytes({Stored("a/one.txt", "one"), Deflated("a/two.txt", "two")});
  auto identity = [&](const std::string& zip, const std::string& name) {
    auto archive = Archive::Open(Write(zip, name));
    EXPECT_TRUE(archive.ok()) << archive.status().message();
    return archive.ok() ? (*archive)->identity() : ArchiveIdentity{};
  };
  // The same bytes under two names must agree, so the path cannot be part of the identity.
  const ArchiveIdentity first = identity(bytes, "first.zip");
  const ArchiveIdentity copy = identity(bytes, "copy.zip");
  EXPECT_EQ(first.file_size, bytes.size());
  EXPECT_EQ(copy.file_size, first.file_size);
  EXPECT_EQ(copy.directory_crc32, first.directory_crc32);

  // Another content of the same length: only the directory tells them apart.
  const ArchiveIdentity other =
      identity(ZipBytes({Stored("a/one.txt", "one"), Deflated("a/two.txt", "TWO")}), "other.zip");
  // Equal file sizes are needed for the next check to mean anything. The changed content alters
  // the entry's CRC-32, which its central header holds, and so the CRC-32 of the directory.
  EXPECT_EQ(other.file_size, first.file_size);
  EXPECT_NE(other.directory_crc32, first.directory_crc32);
}

// Without zip64 records the end record keeps only the low 16 bits of the entry count.
TEST_F(ArchiveTest, CountPastSixteenBitsWithoutZip64ReadsEveryEntry) {
  std::vector<FixtureEntry> many;
  // 65,538 entries, n/0 to n/65537. The 16-bit count keeps 65,538 - 65,536 = 2, and
  // ReadUncountedRounds must find the other 65,536, exactly one round.
  for (int i = 0; i < 0x10000 + 2; ++i) many.push_back(Stored("n/" + std::to_string(i), ""));
  // Only the last entry has content, so reading it shows that the headers behind the counted ones
  // are parsed with their offsets and sizes, not merely counted.
  many.back().data = "last";
  auto archive = OpenBytes(ZipBytes(many));  // the count field says 2
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->entries().size(), many.size());
  const auto last = archive->Find("n/65537");
  ASSERT_TRUE(last);
  EXPECT_EQ(archive->Read(archive->entries()[*last]).value(), "last");

  // Headers short of a whole round behind the counted ones are not entries.
  std::string bytes = ZipBytes({Stored("a", "1"), Stored("b", "2"), Stored("c", "3")});
  // The end record is the last 22 bytes, with its counts at offsets 8 and 10, hence 14 and 12 from
  // the end. Two valid headers remain behind the counted one; 2 / 65,536 rounds down to no round,
  // so both are dropped.
  bytes[bytes.size() - 12] = 1;  // entries on this disk and in all: 1
  bytes[bytes.size() - 14] = 1;
  archive = OpenBytes(bytes);
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->entries().size(), 1u);
}

TEST_F(ArchiveTest, DamagedOrUnsupportedEntriesAreErrorsNamingTheEntry) {
  const std::string text = SampleText(5000);
  const uint32_t text_crc = libdeflate_crc32(0, text.data(), text.size());
  struct Case {
    FixtureEntry entry;
    std::function<void(FixtureEntry&)> damage;
    Status::Kind kind;
    std::string says;
  };
  const auto corrupt = Status::Kind::kCorrupt;
  // Each row alters one property of a sound entry and names the error that must result. The size
  // 0xfffffff0 stays below 0xffffffff, which the directory parser would take as the mark of a
  // zip64 size.
  const Case cases[] = {
      {Deflated("", text), [](auto& e) { e.raw = std::string(64, '\xff'); }, corrupt,
       "damaged deflate data"},
      {Deflated("", text), [&](auto& e) { e.raw = testing::Deflate(text).substr(0, 100); }, corrupt,
       "damaged deflate data"},
      {Stored("", text), [&](auto& e) { e.crc32 = text_crc ^ 1; }, corrupt, "CRC-32 mismatch"},
      {Deflated("", text), [&](auto& e) { e.crc32 = text_crc ^ 1; }, corrupt, "CRC-32 mismatch"},
      {Deflated("", text), [&](auto& e) { e.size = text.size() + 1; }, corrupt,
       "bytes instead of its size"},
      {Deflated("", text), [&](auto& e) { e.size = text.size() - 1; }, corrupt,
       "more data than its size"},
      {Stored("", text), [&](auto& e) { e.size = text.size() + 1; }, corrupt, "impossible"},
      {Deflated("", "tiny"), [](auto& e) { e.size = 0xfffffff0; }, corrupt, "impossible"},
      {Stored("", text), [](auto& e) { e.method = 12; }, Status::Kind::kUnsupported,
       "compression method 12"},
  };
  for (const Case& c : cases) {
    FixtureEntry entry = c.entry;
    // The name is set here, once for all rows, so that the last check can look for it in the
    // message.
    entry.name = "app/broken.js";
    c.damage(entry);
    auto archive = OpenBytes(ZipBytes({entry}));
    // The archive must still open: these faults belong to one entry and show only when it is read.
    ASSERT_TRUE(archive);
    auto data = archive->Read(archive->entries()[0]);
    ASSERT_FALSE(data.ok()) << c.says;
    EXPECT_EQ(data.status().kind(), c.kind) << data.status().message();
    EXPECT_NE(data.status().message().find(c.says), std::string::npos) << data.status().message();
    EXPECT_NE(data.status().message().find("app/broken.js"), std::string::npos);
  }
}

TEST_F(ArchiveTest, EntriesWhoseLocalHeaderOrDataIsMissingAreErrors) {
  std::string bytes = ZipBytes({Stored("a.txt", "first"), Stored("b.txt", "x")});
  // The first local header starts at offset 0. The central directory is untouched, so Open
  // succeeds and only the read of this entry fails.
  bytes[0] = 'X';  // a.txt's local header signature
  auto archive = OpenBytes(bytes);
  ASSERT_TRUE(archive);
  const Entry& damaged = archive->entries()[0];
  EXPECT_NE(archive->Read(damaged).status().message().find("bad local header"), std::string::npos);

  Entry past_end = archive->entries()[1];
  // Both sizes change together, because a stored entry whose sizes differ would be refused as
  // impossible before its range is looked at.
  past_end.compressed_size = past_end.uncompressed_size = bytes.size();
  EXPECT_NE(archive->Read(past_end).status().message().find("past the end"), std::string::npos);
  Entry header_past_end = archive->entries()[1];
  // Only 10 bytes are left from here, fewer than the 30 of a local header's fixed part.
  header_past_end.local_header_offset = bytes.size() - 10;
  EXPECT_NE(archive->Read(header_past_end).status().message().find("past the end"),
            std::string::npos);
  // The failed reads must leave the archive usable for its intact entry.
  EXPECT_EQ(archive->Read(archive->entries()[1]).value(), "x");
}

TEST_F(ArchiveTest, OpenRejectsWhatIsNotAWholeZipFileNamingThePath) {
  const std::string good = ZipBytes({Deflated("a.txt", "hello")});
  std::string lying_count = good;
  // 127 headers need at least 127 * 46 = 5,842 bytes, far more than this directory's size, so the
  // count is refused before any entries are allocated.
  lying_count[good.size() - 12] = '\x7f';  // the end record's total entry count
  const std::string cases[][2] = {
      {"empty", ""},
      {"text", "this is not a zip file, just some words that go on for a while\n"},
      {"short", "PK\x05\x06"},
      {"no-end", good.substr(0, good.size() - 1)},
      {"no-start", good.substr(20)},
      {"lying-count", lying_count},
  };
  for (const auto& [name, bytes] : cases) {
    const std::string path = Write(bytes, name);
    auto archive = Archive::Open(path);
    ASSERT_FALSE(archive.ok()) << name;
    EXPECT_NE(archive.status().message().find(path + ": not a valid zip file"), std::string::npos)
        << archive.status().message();
  }
  // These fail as files rather than as zips, so only the path is expected in the message.
  for (const std::string& path : {dir_, dir_ + "/missing.zip"}) {
    auto archive = Archive::Open(path);
    ASSERT_FALSE(archive.ok()) << path;
    EXPECT_NE(archive.status().message().find(path), std::string::npos);
  }
}

// Every prefix of a zip, and every single damaged byte, must give an error or an archive
// whose reads give errors or data, never a crash or an overread (the sanitizer build
// watches for those).
TEST_F(ArchiveTest, SurvivesEveryTruncationAndEveryDamagedByte) {
  for (bool zip64 : {false, true}) {
    const std::string good = ZipBytes(
        {Deflated("a/one.txt", "one one one"), Stored("a/", ""), Stored("a/two.txt", "two")},
        {.zip64 = zip64, .comment = ""});
    // With an empty comment the end record closes the file, so any cut, even of one byte, leaves
    // it incomplete and Open must fail.
    for (size_t n = 0; n < good.size(); ++n) {
      EXPECT_FALSE(Archive::Open(Write(good.substr(0, n))).ok()) << n;
    }
    for (size_t i = 0; i < good.size(); ++i) {
      for (char value : {'\x00', '\xff', '\x80'}) {
        std::string bytes = good;
        bytes[i] = value;
        auto archive = Archive::Open(Write(bytes));
        if (!archive.ok()) continue;
        // The outcome is ignored on purpose: a changed byte may be harmless, as in a timestamp, so
        // success and error are both accepted.
        for (const Entry& entry : (*archive)->entries()) (void)(*archive)->Read(entry).ok();
      }
    }
  }
}

TEST_F(ArchiveTest, ManyThreadsReadTheSameEntryAtOnce) {
  const std::string text = SampleText(1 << 20);
  auto archive = OpenBytes(ZipBytes({Stored("stored", text), Deflated("deflated", text)}));
  ASSERT_TRUE(archive);
  constexpr int kThreads = 16;
  std::vector<int> good(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 8; ++round) {
        // Neighbouring threads start on different entries and swap each round, so stored and
        // deflated reads overlap.
        const Entry& entry = archive->entries()[(t + round) % 2];
        auto data = archive->Read(entry);
        // Each thread writes only its own element, and the totals are read after the joins, so no
        // lock is needed.
        good[t] += data.ok() && *data == text;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(good[t], 8) << "thread " << t;
}

}  // namespace
}  // namespace ziphost::zip
