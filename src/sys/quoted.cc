/*
 * Builds the quoted text byte by byte: those below 0x80 go through the escapes of
 * AppendQuotedAscii, the rest are copied unchanged, which keeps UTF-8 sequences whole.
 */
#include "sys/quoted.h"

#include <cstdio>

namespace ziphost {

void AppendQuotedAscii(std::string& out, char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
  }
  if (c >= 0x20 && c != 0x7f) {
    out += c;
    return;
  }
  // Backslash, x, two digits and the terminating zero: byte 0x1b becomes \x1b.
  char hex[5];
  std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
  out += hex;
}

std::string Quoted(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // Where char is signed, 0xc3 would be negative and pass for ASCII without the cast.
    if (static_cast<unsigned char>(c) < 0x80) {
      AppendQuotedAscii(out, c);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace ziphost
