// The request path as the handler sees it: percent escapes decoded, then the path made
// canonical, so that "/a/../b" and "//b" name the same file as "/b".
#pragma once

#include <string>
#include <string_view>

#include "sys/status.h"

namespace ziphost::http {

// "%20" -> " ", "%2e%2e" -> "..". A "%" without two hex digits after it is an error.
Result<std::string> PercentDecode(std::string_view text);

// Empty -> "/"; a leading "/" added; runs of "/" made one; "." dropped; ".." dropped
// with the element before it ("/.." is "/"); a trailing "/" kept.
std::string CleanPath(std::string_view path);

// `path` fit for a Location header: bytes that may not stand in a URL path (blanks,
// control bytes, "%", "?", "#", non-ASCII) escaped again, so a decoded CR or LF can never
// end the header early.
std::string EscapePath(std::string_view path);

}  // namespace ziphost::http
