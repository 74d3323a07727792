// The value of a digit in any base up to 16, for the parsers of numbers and %-escapes.
#pragma once

namespace ziphost {

// 0-9 for '0'-'9', 10-15 for 'a'-'f' and 'A'-'F'; -1 for any other character.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace ziphost
