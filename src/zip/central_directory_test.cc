/*
 * Checks that EndsWholeArchive tells a complete zip file from a cut one or another body, given the
 * body's last bytes and its full length. Tail supplies those last bytes.
 */
#include "zip/central_directory.h"

#include <gtest/gtest.h>

#include <string>

#include "zip/test_zip_writer.h"

namespace ziphost::zip {
namespace {

using testing::Deflated;
using testing::Stored;
using testing::ZipBytes;

// The bytes a download keeps of a body: its end, or all of it when it is shorter.
std::string_view Tail(std::string_view body) {
  // Taking the smaller size keeps the subtraction from wrapping below zero for a short body, which
  // is then returned whole.
  return body.substr(body.size() - std::min(body.size(), kEndRecordsMaxSize));
}

TEST(EndsWholeArchive, WholeZipFilesWithOrWithoutZip64AndWithTheLongestComment) {
  const std::string big(200000, 'x');
  for (bool zip64 : {false, true}) {
    for (const std::string& comment : {std::string(), std::string(0xffff, 'c')}) {
      SCOPED_TRACE(std::to_string(zip64) + " " + std::to_string(comment.size()));
      const std::string body = ZipBytes({Stored("app/big.bin", big), Deflated("app/a.txt", "a")},
                                        {.zip64 = zip64, .comment = comment});
      EXPECT_TRUE(EndsWholeArchive(body, body.size()));
      EXPECT_TRUE(EndsWholeArchive(Tail(body), body.size()));
    }
  }
}

TEST(EndsWholeArchive, NoShorterPartOfAZipFileAndNoOtherBody) {
  for (bool zip64 : {false, true}) {
    const std::string body =
        ZipBytes({Stored("app/index.html", "<p>hi</p>")}, {.zip64 = zip64, .comment = "note"});
    // The loop starts at the empty body and stops one byte short of the whole file. The last four
    // lengths hold a full end record but not all of the comment "note", so only the comment length
    // can give them away.
    for (size_t n = 0; n < body.size(); ++n) {
      const std::string_view part = std::string_view(body).substr(0, n);
      EXPECT_FALSE(EndsWholeArchive(Tail(part), n)) << zip64 << " " << n;
    }
  }
  const std::string page = "<html><body>Moved</body></html>\n";
  EXPECT_FALSE(EndsWholeArchive(page, page.size()));
}

}  // namespace
}  // namespace ziphost::zip
