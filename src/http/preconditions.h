// The conditional request fields that a file reply with an entity tag answers, compared as
// RFC 9110 compares them. Each takes the field's whole value (several fields of one name
// joined with commas) and the reply's current tag, quoted as it goes out in ETag.
#pragma once

#include <string_view>

namespace ziphost::http {

// Whether If-None-Match holds `tag` (weakly: W/"x" matches "x"), or is "*": a GET or HEAD
// is then answered 304. A value that is not a list of entity tags matches nothing, so the
// reply is the full one, never a wrong 304.
bool IfNoneMatchMatches(std::string_view value, std::string_view tag);

// Whether If-Range lets a Range through: only a strong tag equal to `tag`, itself strong.
// A weak tag, a date (no Last-Modified is sent to compare it with) or anything else
// means the whole file.
bool IfRangeHolds(std::string_view value, std::string_view tag);

}  // namespace ziphost::http
