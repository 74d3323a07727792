#include "sys/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sys/test_scratch_dir.h"

namespace ziphost {
namespace {

class FilesTest : public ScratchDirTest {
 protected:
  FilesTest() : ScratchDirTest("files_test") {}

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static mode_t Mode(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
  }
};

TEST_F(FilesTest, WritesBytesExactlyAndReplacesWhole) {
  const std::string path = Path("export.json");
  const std::string bytes("a\r\nb\0\xff\xfe", 7);
  ASSERT_TRUE(WriteFileAtomically(path, "a much longer old content").ok());
  ASSERT_TRUE(WriteFileAtomically(path, bytes).ok());
  EXPECT_EQ(Read(path), bytes);
  ASSERT_TRUE(WriteFileAtomically(path, "").ok());
  EXPECT_EQ(Read(path), "");
  EXPECT_EQ(Names(), std::vector<std::string>{"export.json"});
}

TEST_F(FilesTest, NewFileIs0644AndExistingKeepsItsBits) {
  const mode_t old_mask = umask(022);
  ASSERT_TRUE(WriteFileAtomically(Path("new.csv"), "x").ok());
  EXPECT_EQ(Mode(Path("new.csv")), 0644u);
  chmod(Path("new.csv").c_str(), 0600);
  ASSERT_TRUE(WriteFileAtomically(Path("new.csv"), "y").ok());
  EXPECT_EQ(Mode(Path("new.csv")), 0600u);
  umask(old_mask);
}

TEST_F(FilesTest, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  const std::string path = Path("keep.json");
  ASSERT_TRUE(WriteFileAtomically(path, "old content").ok());

  // A file size limit makes the write itself fail part of the way through.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Status status = WriteFileAtomically(path, std::string(1 << 20, 'n'));
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, SIG_DFL);

  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "write " + path + ": File too large");
  EXPECT_EQ(Read(path), "old content");
  EXPECT_EQ(Names(), std::vector<std::string>{"keep.json"});
}

TEST_F(FilesTest, MissingDirectoryIsAnErrorNamingThePath) {
  const std::string path = Path("missing/out.json");
  Status status = WriteFileAtomically(path, "x");
  EXPECT_EQ(status.kind(), Status::Kind::kNotFound);
  EXPECT_EQ(status.message(), "open " + path + ": No such file or directory");
  EXPECT_TRUE(Names().empty());

  EXPECT_EQ(WriteFileAtomically(std::string("a\0b", 3), "x").kind(), Status::Kind::kInvalid);
}

TEST_F(FilesTest, WritesThroughASymbolicLink) {
  ASSERT_TRUE(WriteFileAtomically(Path("real.json"), "old").ok());
  ASSERT_EQ(symlink("real.json", Path("link.json").c_str()), 0);
  ASSERT_TRUE(WriteFileAtomically(Path("link.json"), "new").ok());
  struct stat st {};
  lstat(Path("link.json").c_str(), &st);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Read(Path("real.json")), "new");
}

TEST(AbsolutePathTest, JoinsTheWorkingDirectoryAndCleans) {
  char* cwd_buf = getcwd(nullptr, 0);
  const std::string cwd = cwd_buf;
  std::free(cwd_buf);
  std::string parent = cwd.substr(0, cwd.rfind('/'));
  if (parent.empty()) parent = "/";
  struct Case {
    std::string name, want;
  } cases[] = {
      {"out.json", cwd + "/out.json"},
      {"./a/../b//c/", cwd + "/b/c"},
      {"", cwd},
      {"..", parent},
      {"/x/./y/../z", "/x/z"},
      {"/../..", "/"},
      {"/", "/"},
      {"dir with blank/f.json", cwd + "/dir with blank/f.json"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = AbsolutePath(c.name);
    ASSERT_TRUE(got.ok()) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

}  // namespace
}  // namespace ziphost
