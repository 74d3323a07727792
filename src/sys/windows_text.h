// Windows speaks UTF-16; ziphost keeps every text in UTF-8. These convert at the edge,
// and turn the system's error codes into a Status with the system's own message.
// Used by the -win32 files only.
#pragma once

#include <string>
#include <string_view>

#include "sys/status.h"

namespace ziphost {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// `bytes`, text in the code page `code_page`, as UTF-8; text in UTF-8 (65001) passes
// unchanged.
std::string FromCodePage(std::string_view bytes, unsigned code_page);

// The system's text for an error code, without the full stop and line end it ends in; ""
// when there is none. With `module` (an HMODULE), that module's own texts are searched first.
std::string SystemMessage(unsigned long code, void* module = nullptr);

// `context` (the operation and the path) followed by the message of a GetLastError()
// code; a missing file or directory is kNotFound.
Status WindowsError(const std::string& context, unsigned long code);

// The same, with GetLastError() taken at the call.
Status LastWindowsError(const std::string& context);

}  // namespace ziphost
