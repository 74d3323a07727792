/*
 * Builds a stamped, newline-terminated string from a message and writes it to the current
 * descriptor. The logging calls differ only in how they assemble the message and all end in
 * WriteEntry. It formats before taking the lock, so entries of different threads may land slightly
 * out of stamp order.
 */
#include "sys/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "sys/local_time.h"
#include "sys/text_output.h"

namespace ziphost {
namespace {

std::atomic<int> g_log_fd{STDERR_FILENO};
std::mutex g_write_mu;  // one entry at a time, even when a write comes back short

void WriteEntry(std::string_view message) {
  const std::string entry = FormatLogEntry(LocalNow(), message);
  std::lock_guard lock(g_write_mu);
  (void)WriteText(g_log_fd.load(), entry);  // a failure has nowhere left to be reported
}

}  // namespace

std::string FormatLogEntry(const std::tm& t, std::string_view message) {
  char prefix[32];
  // tm counts years from 1900 and months from 0: 124 and 2 print as 2024/03.
  int n = std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ",
                        t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                        t.tm_sec);
  std::string entry;
  entry.reserve(static_cast<size_t>(n) + message.size() + 1);
  entry.append(prefix, static_cast<size_t>(n));
  entry.append(message);
  if (message.empty() || message.back() != '\n') entry.push_back('\n');
  return entry;
}

void Logf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Measuring uses up a va_list, so it gets a copy and args stays fresh for the second pass.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string message(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(message.data(), message.size() + 1, format, args);
  va_end(args);
  WriteEntry(message);
}

void LogJoined(std::initializer_list<std::string_view> operands) {
  std::string message;
  bool first = true;
  for (std::string_view operand : operands) {
    // A flag, not message.empty(): an empty first operand still gets its blank.
    if (!first) message.push_back(' ');
    message.append(operand);
    first = false;
  }
  WriteEntry(message);
}

void LogMessage(std::string_view message) { WriteEntry(message); }

void SetLogFdForTesting(int fd) { g_log_fd.store(fd < 0 ? STDERR_FILENO : fd); }

}  // namespace ziphost
