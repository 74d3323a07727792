// The process-wide log on standard error. Every call writes one whole entry with one
// write, so entries of different threads never mix. Thread-safe.
#pragma once

#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>

#include "sys/printf_format.h"
#include "sys/status.h"

namespace ziphost {

// A formatted entry: printf-style, nothing added but the prefix and a missing line end.
void Logf(const char* format, ...) ZIPHOST_PRINTF(1, 2);

// A joined entry: the operands with one blank between every two of them.
void LogJoined(std::initializer_list<std::string_view> operands);

// An entry holding `message` unchanged (the error's text, a program's output).
void LogMessage(std::string_view message);

// The single-operand entry of an error: its message alone.
inline void LogError(const Status& status) { LogMessage(status.message()); }

// "2024/03/03 14:05:09 " + message, with a line end added when the message has none.
std::string FormatLogEntry(const std::tm& local_time, std::string_view message);

// Tests redirect the log to a file descriptor of their own; -1 restores standard error.
void SetLogFdForTesting(int fd);

}  // namespace ziphost
