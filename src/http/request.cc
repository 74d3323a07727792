/*
 * Recases ASCII letters alone, whatever the locale, so names that differ only in case become
 * equal: "HOST" and "host" both give "Host".
 */
#include "http/request.h"

namespace ziphost::http {

std::string CanonicalHeaderName(std::string_view name) {
  std::string canonical(name);
  bool upper = true;
  for (char& c : canonical) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return canonical;
}

}  // namespace ziphost::http
