// The optional white space (spaces and tabs) that HTTP allows around a field's value and
// around the elements of a list in it.
#pragma once

#include <string_view>

namespace ziphost::http {

constexpr bool IsFieldBlank(char c) { return c == ' ' || c == '\t'; }

constexpr std::string_view SkipFieldBlanks(std::string_view text) {
  while (!text.empty() && IsFieldBlank(text.front())) text.remove_prefix(1);
  return text;
}

constexpr std::string_view TrimFieldBlanks(std::string_view text) {
  text = SkipFieldBlanks(text);
  while (!text.empty() && IsFieldBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace ziphost::http
