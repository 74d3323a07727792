#include "zip/entry_stream.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "sys/test_scratch_dir.h"
#include "zip/test_zip_writer.h"

namespace ziphost::zip {
namespace {

using testing::Deflate;
using testing::Deflated;
using testing::FixtureEntry;
using testing::Stored;
using testing::ZipBytes;

constexpr size_t kPiece = EntryStream::kPieceBytes;

// Bytes that deflate a little, so that compressed input runs out many times per piece.
std::string Noise(size_t n) {
  std::string s(n, '\0');
  // The fixed seed gives the same bytes on every run, so a failure repeats.
  uint32_t x = 99;
  for (char& c : s) {
    x = x * 1103515245 + 12345;
    // Bits 16 to 19 pick one of 16 letters, about 4 bits of information a byte, so deflate gets to
    // roughly half the size. The lowest bits of such a generator repeat after a few steps and
    // would compress far better.
    c = static_cast<char>('a' + (x >> 16) % 16);
  }
  return s;
}

// Changes its own copy of the entry and returns it, so that a faulty entry can be written inline
// in a table.
FixtureEntry With(FixtureEntry e, void (*damage)(FixtureEntry&)) {
  damage(e);
  return e;
}

// What a stream gave before it ended or failed.
struct Streamed {
  std::string bytes;
  Status error;
  bool one_buffer = true;      // every piece lay in the same buffer
  bool pieces_bounded = true;  // no piece was over kPieceBytes
};

class EntryStreamTest : public ScratchDirTest {
 protected:
  EntryStreamTest() : ScratchDirTest("entry_stream_test") {}

  std::unique_ptr<Archive> OpenBytes(const std::string& bytes) {
    const std::string path = dir_ + "/test.zip";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Open reads it.
    std::ofstream(path, std::ios::binary) << bytes;
    auto archive = Archive::Open(path);
    EXPECT_TRUE(archive.ok()) << archive.status().message();
    return archive.ok() ? std::move(*archive) : nullptr;
  }

  static Streamed StreamAll(const Archive& archive, const Entry& entry, uint64_t from = 0) {
    Streamed out;
    auto stream = archive.Stream(entry, from);
    if (!stream.ok()) {
      out.error = stream.status();
      return out;
    }
    const char* buffer = nullptr;
    for (;;) {
      Result<std::string_view> piece = (*stream)->Next();
      if (!piece.ok()) {
        out.error = piece.status();
        return out;
      }
      if (piece->empty()) return out;
      if (buffer && piece->data() != buffer) out.one_buffer = false;
      buffer = piece->data();
      out.pieces_bounded = out.pieces_bounded && piece->size() <= kPiece;
      out.bytes += *piece;
    }
  }
};

// Three full pieces and 1234 bytes more, so the last piece is a short one.
const std::string kLarge = Noise(3 * kPiece + 1234);

TEST_F(EntryStreamTest, GivesTheEntryPieceByPieceInOneBuffer) {
  const std::vector<FixtureEntry> fixture = {
      Stored("stored", kLarge),     Deflated("deflated", kLarge),
      Stored("one piece", "small"), Deflated("exactly a piece", Noise(kPiece)),
      Stored("empty stored", ""),   Deflated("empty deflated", ""),
  };
  auto archive = OpenBytes(ZipBytes(fixture));
  ASSERT_TRUE(archive);
  for (size_t i = 0; i < fixture.size(); ++i) {
    SCOPED_TRACE(fixture[i].name);
    Streamed got = StreamAll(*archive, archive->entries()[i]);
    ASSERT_TRUE(got.error.ok()) << got.error.message();
    EXPECT_TRUE(got.bytes == fixture[i].data) << got.bytes.size() << " bytes";
    EXPECT_TRUE(got.one_buffer);
    EXPECT_TRUE(got.pieces_bounded);
  }
}

// A stream that begins inside the entry (a byte range of it) gives exactly the bytes from
// there on, wherever that falls among the pieces; a deflated one still checks its CRC-32.
TEST_F(EntryStreamTest, BeginsInsideTheEntry) {
  const std::vector<FixtureEntry> fixture = {
      Stored("stored", kLarge),
      Deflated("deflated", kLarge),
      With(Deflated("deflated crc", kLarge), [](FixtureEntry& e) { e.crc32 = 1; }),
  };
  auto archive = OpenBytes(ZipBytes(fixture));
  ASSERT_TRUE(archive);
  for (uint64_t from : {size_t{1}, kPiece - 1, kPiece, kPiece + 1, 2 * kPiece + 7,
                        kLarge.size() - 1, kLarge.size()}) {
    SCOPED_TRACE(from);
    for (size_t i = 0; i < 2; ++i) {
      Streamed got = StreamAll(*archive, archive->entries()[i], from);
      ASSERT_TRUE(got.error.ok()) << fixture[i].name << ": " << got.error.message();
      EXPECT_TRUE(got.bytes == kLarge.substr(from)) << fixture[i].name << ": " << got.bytes.size();
      EXPECT_TRUE(got.pieces_bounded);
    }
    Streamed damaged = StreamAll(*archive, archive->entries()[2], from);
    EXPECT_NE(damaged.error.message().find("CRC-32"), std::string::npos);
  }
}

// Deflate's best ratio: 4 MiB on the disk inflate to 4 GiB. Streamed, 64 MiB of it take
// the same one buffer as a small entry.
TEST_F(EntryStreamTest, DeflateBombTakesOneBufferOfBoundedSize) {
  const std::string zeros(size_t{64} << 20, '\0');
  auto archive = OpenBytes(ZipBytes({Deflated("bomb", zeros)}));
  ASSERT_TRUE(archive);
  Streamed got = StreamAll(*archive, archive->entries()[0]);
  ASSERT_TRUE(got.error.ok()) << got.error.message();
  EXPECT_EQ(got.bytes.size(), zeros.size());
  EXPECT_TRUE(got.one_buffer);
  EXPECT_TRUE(got.pieces_bounded);
}

// The size and CRC-32 are known only at the end: the bytes before it may have gone out,
// but never the whole entry as if it were good.
TEST_F(EntryStreamTest, FaultsAreErrorsAndTheWholeEntryNeverComesOut) {
  struct Case {
    FixtureEntry entry;
    std::string error;  // a part of the error's message
  } cases[] = {
      {With(Stored("stored crc", kLarge), [](FixtureEntry& e) { e.crc32 = 1; }), "CRC-32"},
      {With(Deflated("deflated crc", kLarge), [](FixtureEntry& e) { e.crc32 = 1; }), "CRC-32"},
      {With(Deflated("longer than its size", kLarge),
            [](FixtureEntry& e) { e.size = e.data.size() - 1; }),
       "more data than its size"},
      {With(Deflated("shorter than its size", kLarge),
            [](FixtureEntry& e) { e.size = e.data.size() + 1; }),
       "instead of its size"},
      {With(Deflated("cut deflate data", kLarge),
            [](FixtureEntry& e) { e.raw = Deflate(e.data).substr(0, 50000); }),
       "end early"},
      {With(Deflated("damaged deflate data", kLarge),
            [](FixtureEntry& e) { e.raw = Deflate(e.data).insert(0, 1, '\xff'); }),
       "damaged deflate data"},
      {With(Stored("another method", kLarge), [](FixtureEntry& e) { e.method = 12; }),
       "unsupported compression method"},
  };
  std::vector<FixtureEntry> fixture;
  for (const Case& c : cases) fixture.push_back(c.entry);
  auto archive = OpenBytes(ZipBytes(fixture));
  ASSERT_TRUE(archive);
  for (size_t i = 0; i < fixture.size(); ++i) {
    SCOPED_TRACE(fixture[i].name);
    Streamed got = StreamAll(*archive, archive->entries()[i]);
    EXPECT_FALSE(got.error.ok());
    EXPECT_NE(got.error.message().find(cases[i].error), std::string::npos) << got.error.message();
    EXPECT_NE(got.error.message().find(fixture[i].name), std::string::npos) << "names the entry";
    EXPECT_LT(got.bytes.size(), fixture[i].data.size());
    EXPECT_EQ(got.bytes, fixture[i].data.substr(0, got.bytes.size()));
  }
}

}  // namespace
}  // namespace ziphost::zip
