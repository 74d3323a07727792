/*
 * Maps the extension of a path's last component to a content type by a linear search of a small
 * constant table. Whatever the table does not list yields an empty view.
 */
#include "ziphandler/mime.h"

#include <array>
#include <boost/beast/core/string.hpp>
#include <utility>

namespace ziphost {
namespace {

// The count is part of the type, so it changes along with the rows: one row too many does not
// compile.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes = {{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"ico", "image/vnd.microsoft.icon"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"wasm", "application/wasm"},
    {"txt", "text/plain; charset=utf-8"},
}};

}  // namespace

std::string_view ContentTypeForPath(std::string_view path) {
  size_t slash = path.rfind('/');
  // Cutting at the last slash first keeps a dot in a directory name from counting: "a.html/b"
  // leaves "b", which has no extension.
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return "";
  // Only what follows the last dot counts, so "version.html.bak" is looked up as "bak". A trailing
  // dot leaves an empty extension, which matches no row.
  std::string_view extension = base.substr(dot + 1);
  for (const auto& [known, type] : kTypes) {
    // The view returned points at a string literal, so it outlives the path passed in.
    if (boost::beast::iequals(extension, known)) return type;
  }
  return "";
}

}  // namespace ziphost
