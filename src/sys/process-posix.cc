// The process runner on POSIX: posix_spawn, so a failed exec comes back as an errno
// instead of a half-started child.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sys/detached_thread.h"
#include "sys/process.h"
#include "sys/quoted.h"

extern char** environ;

namespace ziphost {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The path to start for `program`: a name with a directory part as it is, a bare name
// found on PATH (an empty PATH element is the working directory, as the shells have it).
Result<std::string> FindProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    struct stat st;
    if (::stat(program.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
      return Status::NotFound("exec: " + Quoted(program) + ": file does not exist");
    }
    return program;
  }
  if (!program.empty()) {
    const char* env = std::getenv("PATH");
    const std::string path = env ? env : "/bin:/usr/bin";
    size_t begin = 0;
    for (;;) {
      const size_t end = std::min(path.find(':', begin), path.size());
      std::string dir = path.substr(begin, end - begin);
      std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
      if (IsExecutableFile(candidate)) return candidate;
      if (end == path.size()) break;
      begin = end + 1;
    }
  }
  return Status::NotFound("exec: " + Quoted(program) + ": executable file not found in %PATH%");
}

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// How the child starts: standard descriptors as given, nothing else of ours, and the
// signal state of a fresh process (ziphost blocks SIGINT/SIGTERM and ignores SIGPIPE).
class SpawnSetup {
 public:
  // `out` becomes standard output and error; -1 means the null device.
  explicit SpawnSetup(int out) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    if (out >= 0) {
      posix_spawn_file_actions_adddup2(&actions_, out, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions_, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);

    posix_spawnattr_init(&attr_);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  Result<pid_t> Spawn(const std::string& path, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int err = posix_spawn(&pid, path.c_str(), &actions_, &attr_, argv.data(), environ);
    if (err != 0) return Status::Io("fork/exec " + path + ": " + std::strerror(err));
    return pid;
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

Result<pid_t> Start(const std::string& program, const std::vector<std::string>& args, int out) {
  Result<std::string> path = FindProgram(program);
  if (!path.ok()) return path.status();
  SpawnSetup setup(out);
  return setup.Spawn(*path, args);
}

void ReadToEnd(int fd, std::string& into) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    into.append(buf, static_cast<size_t>(n));
  }
}

Status WaitForExit(pid_t pid) {
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) return ErrnoStatus("wait", errno);
  }
  if (WIFEXITED(wstatus)) {
    const int code = WEXITSTATUS(wstatus);
    return code == 0 ? Status::Ok() : Status::Io("exit status " + std::to_string(code));
  }
  std::string name = WIFSIGNALED(wstatus) ? strsignal(WTERMSIG(wstatus)) : "unknown";
  if (!name.empty()) name[0] = static_cast<char>(std::tolower(name[0]));
  return Status::Io("signal: " + name);
}

}  // namespace

RunOutput RunAndCapture(const std::string& program, const std::vector<std::string>& args) {
  RunOutput run;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    run.status = ErrnoStatus("pipe", errno);
    return run;
  }
  Fd read_end(ends[0]);
  Fd write_end(ends[1]);
  Result<pid_t> pid = Start(program, args, write_end.get());
  write_end.Close();  // else the read below never sees the end
  if (!pid.ok()) {
    run.status = pid.status();
    return run;
  }
  ReadToEnd(read_end.get(), run.output);
  run.status = WaitForExit(*pid);
  return run;
}

Status SpawnDetached(const std::string& program, const std::vector<std::string>& args,
                     ExitReport ended) {
  Result<pid_t> pid = Start(program, args, -1);
  if (!pid.ok()) return pid.status();
  // Reaped by a thread of its own, so the child leaves no zombie whenever it ends. With no
  // thread to spare the child runs all the same and is reaped when ziphost ends.
  (void)StartDetached([p = *pid, ended = std::move(ended)] {
    Status exit = WaitForExit(p);
    if (ended) ended(exit);
  });
  return Status::Ok();
}

}  // namespace ziphost
