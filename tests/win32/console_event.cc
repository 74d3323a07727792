// console_event EVENT PROGRAM [ARGUMENTS...]: delivers a console control event to a
// program as Windows does when the console window is closed (2), the user logs off (5)
// or the system shuts down (6): a thread in the program's process that starts in
// CtrlRoutine, which calls the handlers the program registered. Wine cannot close a
// console window nor log off, so the tests send these events this way.
//
// Starts PROGRAM with this process's standard output and error and the null device as
// its input, waits for a line (or the end) on its own standard input, sends EVENT, and
// ends with the program's exit code once the program has ended (99 after 30 s).
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The rest of the command line after its first `count` words, quotes kept.
const wchar_t* SkipWords(const wchar_t* line, int count) {
  for (int i = 0; i < count; ++i) {
    while (*line == L' ' || *line == L'\t') ++line;
    for (bool quoted = false; *line && (quoted || (*line != L' ' && *line != L'\t')); ++line) {
      if (*line == L'"') quoted = !quoted;
    }
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

HANDLE Inheritable(HANDLE handle) {
  SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return handle;
}

void WaitForALine() {
  char c = 0;
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got == 1 && c != '\n') {
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: console_event EVENT PROGRAM [ARGUMENTS...]\n");
    return 64;
  }
  const DWORD event = static_cast<DWORD>(_wtoi(argv[1]));
  auto ctrl_routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
  if (!ctrl_routine) {
    std::fprintf(stderr, "console_event: no CtrlRoutine\n");
    return 65;
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, OPEN_EXISTING, 0, nullptr);
  startup.hStdOutput = Inheritable(GetStdHandle(STD_OUTPUT_HANDLE));
  startup.hStdError = Inheritable(GetStdHandle(STD_ERROR_HANDLE));
  wchar_t* command = _wcsdup(SkipWords(GetCommandLineW(), 2));
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &child)) {
    std::fprintf(stderr, "console_event: cannot start the program (%lu)\n", GetLastError());
    return 66;
  }
  WaitForALine();
  HANDLE thread =
      CreateRemoteThread(child.hProcess, nullptr, 0, ctrl_routine,
                         reinterpret_cast<void*>(static_cast<DWORD_PTR>(event)), 0, nullptr);
  if (!thread) {
    std::fprintf(stderr, "console_event: cannot send the event (%lu)\n", GetLastError());
  }
  if (WaitForSingleObject(child.hProcess, 30000) != WAIT_OBJECT_0) {
    TerminateProcess(child.hProcess, 99);
    return 99;
  }
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  return static_cast<int>(code);
}
