// EntryError: the error of a damaged entry, "zip entry <name>: <why>", with the why
// formatted printf-style.
#pragma once

#include "sys/printf_format.h"
#include "sys/status.h"
#include "zip/archive.h"

namespace ziphost::zip {

Status EntryError(const Entry& entry, const char* format, ...) ZIPHOST_PRINTF(2, 3);

}  // namespace ziphost::zip
