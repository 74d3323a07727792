/*
 * Converts text between UTF-8, UTF-16 and other code pages, and words system error codes for a
 * Status. Each conversion asks the API for the length first, then fills a string of exactly that
 * size. Text in another code page and the system's own messages both reach UTF-8 by way of UTF-16
 * and Narrow.
 */
#include <windows.h>

#include "sys/windows_text.h"

namespace ziphost {

std::wstring Widen(std::string_view utf8) {
  // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered before the
  // call.
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  }
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                        nullptr, nullptr);
  }
  return out;
}

std::string FromCodePage(std::string_view bytes, unsigned code_page) {
  if (code_page == CP_UTF8 || bytes.empty()) return std::string(bytes);
  const int size = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
  // A code page the system cannot convert from leaves the text as it came instead of losing it.
  if (n <= 0) return std::string(bytes);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(code_page, 0, bytes.data(), size, wide.data(), n);
  return Narrow(wide);
}

std::string SystemMessage(unsigned long code, void* module) {
  const DWORD from = module ? FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM
                            : FORMAT_MESSAGE_FROM_SYSTEM;
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the call stores a pointer to its own buffer in `text`, hence the cast;
  // LocalFree must release it once Narrow has copied the text. IGNORE_INSERTS leaves marks such as
  // %1 alone, since no arguments are passed for them.
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | from | FORMAT_MESSAGE_IGNORE_INSERTS, module,
                     code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n > 0 ? Narrow(std::wstring_view(text, n)) : "";
  if (text) LocalFree(text);
  // The texts end in a full stop and a line end, which would stand mid-line in ours.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message;
}

Status WindowsError(const std::string& context, unsigned long code) {
  std::string message = SystemMessage(code);
  // A code without a text still gives a usable message, such as "open x: Windows error 12345".
  if (message.empty()) message = "Windows error " + std::to_string(code);
  message = context + ": " + message;
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
    return Status::NotFound(std::move(message));
  }
  return Status::Io(std::move(message));
}

Status LastWindowsError(const std::string& context) {
  return WindowsError(context, GetLastError());
}

}  // namespace ziphost
