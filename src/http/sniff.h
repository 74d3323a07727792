// Content sniffing for a reply whose type the handler did not give: the rules of the
// WHATWG MIME Sniffing standard for a resource of unknown type, scripts allowed.
#pragma once

#include <string_view>

namespace ziphost::http {

// How many leading bytes of a body the rules look at.
inline constexpr size_t kSniffLength = 512;

// The Content-Type for a body that begins with `data` (only the first kSniffLength bytes
// count). Text types carry "; charset=utf-8"; an empty body is plain text; a body that
// matches no rule and holds control bytes is "application/octet-stream".
std::string_view SniffContentType(std::string_view data);

}  // namespace ziphost::http
