/*
 * Checks on a real file system that FileWrite publishes content whole or not at all, and that
 * AbsolutePath cleans names. Most cases go through a helper that opens, appends and commits in one
 * call, then compare the returned message, the bytes on disk, the permission bits and the
 * directory listing, which would show a leftover temporary file. Several cases change process-wide
 * state (umask, TMPDIR, the working directory, a resource limit, a signal disposition) and put it
 * back, so they cannot share the process with tests running in parallel threads.
 */
#include "sys/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "sys/test_scratch_dir.h"

namespace ziphost {
namespace {

// The whole of `data` through a FileWrite to `path`.
Status WriteFileAtomically(const std::string& path, std::string_view data) {
  Result<FileWrite> file = FileWrite::Open(path);
  if (!file.ok()) return file.status();
  if (Status appended = file->Append(data); !appended.ok()) return appended;
  return file->Commit();
}

class FilesTest : public ScratchDirTest {
 protected:
  FilesTest() : ScratchDirTest("files_test") {}

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // A file that cannot be opened reads as "", so an expected empty content does not prove that the
  // file exists; the listing does.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Follows symbolic links, so a link gives the bits of its target. The mask drops the file type;
  // a failed stat leaves the zeroed struct and gives 0.
  static mode_t Mode(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
  }
};

TEST_F(FilesTest, WritesBytesExactlyAndReplacesWhole) {
  const std::string path = Path("export.json");
  // The length is explicit because the text holds a NUL: without it the string would end after
  // "a\r\nb", 4 bytes instead of 7.
  const std::string bytes("a\r\nb\0\xff\xfe", 7);
  ASSERT_TRUE(WriteFileAtomically(path, "a much longer old content").ok());
  ASSERT_TRUE(WriteFileAtomically(path, bytes).ok());
  EXPECT_EQ(Read(path), bytes);
  ASSERT_TRUE(WriteFileAtomically(path, "").ok());
  EXPECT_EQ(Read(path), "");
  EXPECT_EQ(Names(), std::vector<std::string>{"export.json"});
}

TEST_F(FilesTest, NewFileIs0644AndExistingKeepsItsBits) {
  // Fixed so that the result does not hang on the caller's umask: 0644 less 022 is still 0644.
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
  // Only the soft limit drops, so it can be raised again without privilege. With SIGXFSZ ignored,
  // writing 1 MiB past 4096 bytes returns EFBIG instead of killing the process.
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

  // Refused before any system call, which would see the name cut at the NUL and write to "a".
  EXPECT_EQ(WriteFileAtomically(std::string("a\0b", 3), "x").kind(), Status::Kind::kInvalid);
}

TEST_F(FilesTest, WritesThroughSymbolicLinksToTheirTarget) {
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFileAtomically(Path("real.json"), "old").ok());
  ASSERT_EQ(symlink("real.json", Path("link.json").c_str()), 0);
  ASSERT_EQ(symlink("sub/made.json", Path("dangling.json").c_str()), 0);
  // Each target is relative to the directory of its own link: sub/chain.json leads to
  // sub/../dangling.json, then to sub/../sub/made.json, which does not exist yet and so ends the
  // walk.
  ASSERT_EQ(symlink("../dangling.json", Path("sub/chain.json").c_str()), 0);
  ASSERT_EQ(symlink("loop.json", Path("loop.json").c_str()), 0);

  ASSERT_TRUE(WriteFileAtomically(Path("link.json"), "new").ok());
  EXPECT_EQ(Read(Path("real.json")), "new");
  // A link to a file not made yet makes it, as opening the name would.
  ASSERT_TRUE(WriteFileAtomically(Path("sub/chain.json"), "made").ok());
  EXPECT_EQ(Read(Path("sub/made.json")), "made");
  for (const char* link : {"link.json", "dangling.json", "sub/chain.json"}) {
    struct stat st {};
    lstat(Path(link).c_str(), &st);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
  }

  // The link names itself, so the walk gives up after 40 hops; the error carries the name first
  // asked for.
  EXPECT_EQ(WriteFileAtomically(Path("loop.json"), "x").message(),
            "open " + Path("loop.json") + ": Too many levels of symbolic links");
}

// A pipe or device named as the target takes the bytes and stays what it is. Until the
// content is whole it waits in the temporary directory, which nothing is left in.
TEST_F(FilesTest, PipesAndDevicesAreWrittenInPlace) {
  const char* old_tmpdir = std::getenv("TMPDIR");
  // Copied, since setenv may invalidate the pointer that getenv returned.
  const std::string saved_tmpdir = old_tmpdir ? old_tmpdir : "";
  ASSERT_EQ(mkdir(Path("spool").c_str(), 0755), 0);
  setenv("TMPDIR", Path("spool").c_str(), 1);
  const std::string fifo = Path("feed.csv");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(WriteFileAtomically(fifo, "x").message(),
            "open " + fifo + ": No such device or address");  // no reader: at once, not never

  // The read end opens without waiting for a writer, and must be open before the write. Five bytes
  // fit in the pipe's buffer, so one thread can write and then read.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(WriteFileAtomically(fifo, "a,b\r\n").ok());
  char got[16] = {};
  EXPECT_EQ(read(reader, got, sizeof got), 5);
  EXPECT_STREQ(got, "a,b\r\n");
  close(reader);
  struct stat st {};
  lstat(fifo.c_str(), &st);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // The comparison below counts order too, so names are added alphabetically.
  std::vector<std::string> names{"feed.csv"};
  if (geteuid() == 0) {  // only root may make a device: a null device of our own
    const std::string null = Path("null.json");
    names.push_back("null.json");
    ASSERT_EQ(mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_TRUE(WriteFileAtomically(null, "{}").ok());
    lstat(null.c_str(), &st);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
  names.push_back("spool");
  EXPECT_EQ(Names(), names);
  EXPECT_EQ(rmdir(Path("spool").c_str()), 0) << "a spooled export was left behind";
  if (old_tmpdir) {
    setenv("TMPDIR", saved_tmpdir.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

// A write whose name is known only at its end (a default name) waits in the working
// directory and is then published by the rules of that name, as if opened under it.
TEST_F(FilesTest, UnnamedWriteIsPublishedByTheRulesOfItsName) {
  const mode_t old_mask = umask(022);
  char* old_cwd = getcwd(nullptr, 0);
  // Unnamed puts its temporary file in the working directory, so that has to be the scratch
  // directory, as the relative names below also expect.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  ASSERT_EQ(mkdir("sub", 0755), 0);
  std::ofstream("kept.csv") << "old";
  ASSERT_EQ(chmod("kept.csv", 0600), 0);
  ASSERT_EQ(symlink("sub/real.csv", "link.csv"), 0);
  ASSERT_EQ(mkfifo("feed.csv", 0644), 0);
  struct Case {
    std::string name, error, lands_in;
    mode_t mode;
  } cases[] = {
      {"new.csv", "", "new.csv", 0644},
      {"kept.csv", "", "kept.csv", 0600},
      {"link.csv", "", "sub/real.csv", 0644},
      {"feed.csv", "open feed.csv: No such device or address", "", 0},  // no reader
  };
  for (const Case& c : cases) {
    Result<FileWrite> file = FileWrite::Unnamed(c.name);
    ASSERT_TRUE(file.ok()) << file.status().message();
    ASSERT_TRUE(file->Append("a,").ok());
    ASSERT_TRUE(file->Append("b\n").ok());
    EXPECT_EQ(file->CommitAs(c.name).message(), c.error) << c.name;
    // Nothing landed, and opening the pipe to read it would block for want of a writer.
    if (c.lands_in.empty()) continue;
    EXPECT_EQ(Read(c.lands_in), "a,b\n") << c.name;
    EXPECT_EQ(Mode(c.lands_in), c.mode) << c.name;
  }
  ASSERT_EQ(chdir(old_cwd), 0);
  std::free(old_cwd);
  umask(old_mask);
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"feed.csv", "kept.csv", "link.csv", "new.csv", "sub"}));
}

// Runs `check` as a user who does not own the scratch files: in a child under the nobody
// user when the tests run as root, who could write anything. True when `check` held.
bool HoldsForAnotherUser(const std::string& dir, const std::function<bool()>& check) {
  if (geteuid() != 0) return check();
  // Lets the other user create files here, so that a refusal comes from the file's own bits and
  // not from the directory's.
  chmod(dir.c_str(), 0777);
  const pid_t child = fork();
  if (child == 0) {
    // The group goes first: once the user is dropped, the process may no longer change it.
    const bool held = setgid(65534) == 0 && setuid(65534) == 0 && check();
    // Skips the exit handlers and stdio buffers inherited from the parent, which would otherwise
    // run or be flushed twice.
    _exit(held ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

TEST_F(FilesTest, ReadOnlyFileIsRefusedAndKept) {
  const std::string path = Path("keep.csv");
  ASSERT_TRUE(WriteFileAtomically(path, "precious").ok());
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  // A rename needs write permission on the directory only, so the explicit access check in Resolve
  // is what refuses this.
  EXPECT_TRUE(HoldsForAnotherUser(dir_, [&] {
    return WriteFileAtomically(path, "new").message() == "open " + path + ": Permission denied";
  }));
  EXPECT_EQ(Read(path), "precious");
  EXPECT_EQ(Names(), std::vector<std::string>{"keep.csv"});
}

TEST(AbsolutePathTest, JoinsTheWorkingDirectoryAndCleans) {
  char* cwd_buf = getcwd(nullptr, 0);
  const std::string cwd = cwd_buf;
  std::free(cwd_buf);
  std::string parent = cwd.substr(0, cwd.rfind('/'));
  if (parent.empty()) parent = "/";
  // In "./a/../b//c/" the "." and the empty elements are skipped and ".." takes "a" off again,
  // leaving b/c. At the root ".." stays at "/".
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
