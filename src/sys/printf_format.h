// The format attribute of ziphost's printf-style functions. They format with the C++
// library's vsnprintf, which on MinGW is MinGW's own and knows %zu and %lld; the attribute
// must name that one, or the compiler checks the formats against Microsoft's runtime.
#pragma once

#include <cstdio>  // defines __MINGW_PRINTF_FORMAT on MinGW

#ifdef __MINGW_PRINTF_FORMAT
#define ZIPHOST_PRINTF(format_index, first_arg) \
  __attribute__((format(__MINGW_PRINTF_FORMAT, format_index, first_arg)))
#else
#define ZIPHOST_PRINTF(format_index, first_arg) \
  __attribute__((format(printf, format_index, first_arg)))
#endif
