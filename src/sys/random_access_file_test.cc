/*
 * Checks opening and positioned reading against a ten-byte file whose digits equal their own
 * offsets, so a wrong offset shows up in the bytes read. Failures are checked for their kind and
 * for naming the path.
 */
#include "sys/random_access_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "sys/test_scratch_dir.h"

namespace ziphost {
namespace {

class RandomAccessFileTest : public ScratchDirTest {
 protected:
  RandomAccessFileTest() : ScratchDirTest("random_access_file_test") {}
  void SetUp() override { std::ofstream(path_, std::ios::binary) << "0123456789"; }

  // Initialized after the base class, so dir_ is already set, and before SetUp, which writes the
  // file.
  const std::string path_ = dir_ + "/data";
};

TEST_F(RandomAccessFileTest, ReadsAtTheNamedOffset) {
  auto file = RandomAccessFile::Open(path_);
  ASSERT_TRUE(file.ok()) << file.status().message();
  EXPECT_EQ((*file)->size(), 10u);
  char buf[4] = {};
  ASSERT_TRUE((*file)->ReadAt(6, 4, buf).ok());
  EXPECT_EQ(std::string(buf, 4), "6789");
  ASSERT_TRUE((*file)->ReadAt(0, 2, buf).ok());
  EXPECT_EQ(std::string(buf, 2), "01");
  // Reading nothing at the very end succeeds, since no byte is missing.
  EXPECT_TRUE((*file)->ReadAt(10, 0, buf).ok());
}

TEST_F(RandomAccessFileTest, ReadPastTheEndIsAnErrorNamingThePath) {
  auto file = RandomAccessFile::Open(path_);
  ASSERT_TRUE(file.ok());
  char buf[8];
  // Bytes 6 to 13 are asked for and the file ends after 9: the four that exist do not make this a
  // success.
  Status s = (*file)->ReadAt(6, 8, buf);
  EXPECT_EQ(s.kind(), Status::Kind::kCorrupt);
  EXPECT_NE(s.message().find(path_), std::string::npos) << s.message();
}

TEST_F(RandomAccessFileTest, OpenFailuresNameThePath) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    Status::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {dir_ + "/missing", Status::Kind::kNotFound, "No such file"},
      {dir_, Status::Kind::kIo, "Is a directory"},
      {fifo, Status::Kind::kInvalid, "not a regular file"},  // and the open does not block
  };
  for (const Case& c : cases) {
    auto file = RandomAccessFile::Open(c.path);
    ASSERT_FALSE(file.ok()) << c.path;
    EXPECT_EQ(file.status().kind(), c.kind) << c.path;
    EXPECT_NE(file.status().message().find(c.path), std::string::npos) << file.status().message();
    EXPECT_NE(file.status().message().find(c.text), std::string::npos) << file.status().message();
  }
}

}  // namespace
}  // namespace ziphost
