// Content types known from a file's extension, for the common web types. Everything else
// is left to content sniffing, so a stylesheet or a module script is never served as text.
#pragma once

#include <string_view>

namespace ziphost {

// The Content-Type for `path`'s extension (case-insensitive: ".CSS" too), or "" when the
// extension is not one of the common web types.
std::string_view ContentTypeForPath(std::string_view path);

}  // namespace ziphost
