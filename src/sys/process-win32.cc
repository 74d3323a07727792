// The process runner on Windows: CreateProcessW with one inheritable pipe for standard
// output and error. Batch files are started through cmd.exe explicitly, with arguments
// that cmd.exe cannot mistake for commands. Console programs write to a pipe in their
// console's output code page (cmd after a chcp, PowerShell), so a captured program shares
// ziphost's console, whose code page then tells how to read what it wrote.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "sys/detached_thread.h"
#include "sys/process.h"
#include "sys/quoted.h"
#include "sys/windows_command_line.h"
#include "sys/windows_text.h"

namespace ziphost {
namespace {

std::string Environment(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return "";
  std::wstring value(n, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), n));
  return Narrow(value);
}

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> parts;
  size_t begin = 0;
  while (begin <= list.size()) {
    size_t end = std::min(list.find(';', begin), list.size());
    std::string part = list.substr(begin, end - begin);
    if (part.size() >= 2 && part.front() == '"' && part.back() == '"') {
      part = part.substr(1, part.size() - 2);
    }
    if (!part.empty()) parts.push_back(part);
    begin = end + 1;
  }
  return parts;
}

bool IsFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool HasExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t separator = path.find_last_of(":\\/");
  return dot != std::string::npos && (separator == std::string::npos || dot > separator);
}

// `base` itself when it has an extension, else `base` with the first of the executable
// extensions (PATHEXT) that names a file.
std::optional<std::string> FindWithExtensions(const std::string& base,
                                              const std::vector<std::string>& extensions) {
  if (HasExtension(base) && IsFile(base)) return base;
  for (const std::string& extension : extensions) {
    if (IsFile(base + extension)) return base + extension;
  }
  return std::nullopt;
}

// A name with a directory part is a path; a bare name is looked up on PATH alone, never
// in the working directory, so a file dropped there cannot stand in for a program.
Result<std::string> FindProgram(const std::string& program) {
  std::vector<std::string> extensions = Split(Environment(L"PATHEXT"));
  if (extensions.empty()) extensions = {".com", ".exe", ".bat", ".cmd"};
  if (program.find_first_of(":\\/") != std::string::npos) {
    if (auto found = FindWithExtensions(program, extensions)) return *found;
    return Status::NotFound("exec: " + Quoted(program) + ": file does not exist");
  }
  if (!program.empty()) {
    for (const std::string& dir : Split(Environment(L"PATH"))) {
      const char last = dir.back();
      const std::string base = dir + (last == '\\' || last == '/' ? "" : "\\") + program;
      if (auto found = FindWithExtensions(base, extensions)) return *found;
    }
  }
  return Status::NotFound("exec: " + Quoted(program) + ": executable file not found in %PATH%");
}

std::string CmdExe() {
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  return Narrow(std::wstring_view(dir, n < MAX_PATH ? n : 0)) + "\\cmd.exe";
}

// What CreateProcessW is given: the program it loads and the command line it passes.
struct Launch {
  std::string application;
  std::string command_line;
};

Result<Launch> PrepareLaunch(const std::string& program, const std::vector<std::string>& args) {
  Result<std::string> path = FindProgram(program);
  if (!path.ok()) return path.status();
  if (!IsBatchFile(*path)) return Launch{*path, ProgramCommandLine(*path, args)};
  const std::string cmd = CmdExe();
  Result<std::string> line = BatchCommandLine(cmd, *path, args);
  if (!line.ok()) return Status::Invalid("fork/exec " + *path + ": " + line.status().message());
  return Launch{cmd, *line};
}

class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }
  void Close() {
    if (h_) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_;
};

// Inheritable handles are inherited by every child started while they are open, so the
// output pipe of one run must be closed in ziphost before the next child starts, or that
// child would hold it open and the first run's reader would never see its end.
std::mutex g_spawn_mu;

bool HasConsole() { return GetConsoleOutputCP() != 0; }

// The code page a captured program wrote in: that of ziphost's console, which the program
// may have changed (chcp), or the OEM page its own new console began in.
UINT CapturedCodePage() { return HasConsole() ? GetConsoleOutputCP() : GetOEMCP(); }

Result<Handle*> Start(const Launch& launch, HANDLE output, Handle* process) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle null_input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr));
  if (output) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_input.get();
    startup.hStdOutput = output;
    startup.hStdError = output;
  }
  std::wstring line = Widen(launch.command_line);  // CreateProcessW may write into it
  PROCESS_INFORMATION info{};
  // A captured program shares ziphost's console when there is one; anything else gets a
  // console of its own without a window, and none pops up.
  const DWORD flags = output && HasConsole() ? 0 : CREATE_NO_WINDOW;
  if (!CreateProcessW(Widen(launch.application).c_str(), line.data(), nullptr, nullptr,
                      output != nullptr, flags, nullptr, nullptr, &startup, &info)) {
    return LastWindowsError("fork/exec " + launch.application);
  }
  CloseHandle(info.hThread);
  *process->out() = info.hProcess;
  return process;
}

void ReadToEnd(HANDLE pipe, std::string& into) {
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) into.append(buf, n);
}

Status WaitForExit(HANDLE process) {
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return LastWindowsError("wait");
  return code == 0 ? Status::Ok() : Status::Io("exit status " + std::to_string(code));
}

}  // namespace

RunOutput RunAndCapture(const std::string& program, const std::vector<std::string>& args) {
  RunOutput run;
  Result<Launch> launch = PrepareLaunch(program, args);
  if (!launch.ok()) {
    run.status = launch.status();
    return run;
  }
  Handle read_end, write_end, process;
  {
    std::lock_guard lock(g_spawn_mu);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(read_end.out(), write_end.out(), &inherit, 0)) {
      run.status = LastWindowsError("pipe");
      return run;
    }
    SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
    Result<Handle*> started = Start(*launch, write_end.get(), &process);
    write_end.Close();  // else the read below never sees the end
    if (!started.ok()) {
      run.status = started.status();
      return run;
    }
  }
  std::string written;
  ReadToEnd(read_end.get(), written);
  run.status = WaitForExit(process.get());
  run.output = FromCodePage(written, CapturedCodePage());  // after a chcp of the program
  return run;
}

Status SpawnDetached(const std::string& program, const std::vector<std::string>& args,
                     ExitReport ended) {
  Result<Launch> launch = PrepareLaunch(program, args);
  if (!launch.ok()) return launch.status();
  auto process = std::make_shared<Handle>();
  {
    std::lock_guard lock(g_spawn_mu);
    Result<Handle*> started = Start(*launch, nullptr, process.get());
    if (!started.ok()) return started.status();
  }
  if (ended) {
    (void)StartDetached(
        [process, ended = std::move(ended)] { ended(WaitForExit(process->get())); });
  }
  return Status::Ok();
}

}  // namespace ziphost
