/*
 * Formats the reason into a 160-byte buffer, cutting longer text, and returns a kCorrupt status
 * with the entry's full name.
 */
#include "zip/entry_error.h"

#include <cstdarg>
#include <cstdio>

namespace ziphost::zip {

Status EntryError(const Entry& entry, const char* format, ...) {
  char why[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(why, sizeof why, format, args);
  va_end(args);
  return Status::Corrupt("zip entry " + entry.name + ": " + why);
}

}  // namespace ziphost::zip
