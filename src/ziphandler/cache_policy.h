// How long a browser may reuse a file reply without asking, chosen so that it never shows
// a file of an archive that has been replaced. Pages are always asked for again (their
// tag tells a 304 from new bytes). Other files of a known web type stay fresh for a year,
// which only works because a page that comes whole, not as a 304, tells the browser to
// drop every file it holds of this address first (Clear-Site-Data): a page's files are
// then fetched again, from this archive. Browsers honour that only in a secure context,
// which an http address is only on loopback; elsewhere every file is asked for again.
#pragma once

#include <string_view>

#include "http/request.h"
#include "http/response_writer.h"
#include "ziphandler/file_reply.h"

namespace ziphost {

// Adds Cache-Control, and Clear-Site-Data where it applies, to the reply `reply` to `req`
// for a file whose type by extension is `type_by_extension` ("" when sniffed).
void AddCachingHeaders(http::ResponseWriter& rw, const http::Request& req,
                       std::string_view type_by_extension, const FileReply& reply);

}  // namespace ziphost
