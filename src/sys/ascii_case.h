// Case in ASCII only, for the names that protocols and file systems compare that way
// (file extensions, URL schemes): no locale and no other script changes the result.
#pragma once

#include <string_view>

namespace ziphost {

constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `text` is `lower`, a lower-case ASCII text, but for the case of its letters.
constexpr bool EqualsIgnoringAsciiCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (AsciiLower(text[i]) != lower[i]) return false;
  }
  return true;
}

}  // namespace ziphost
