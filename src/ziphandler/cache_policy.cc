#include "ziphandler/cache_policy.h"

namespace ziphost {
namespace {

bool IsPage(std::string_view type) { return type.starts_with("text/html"); }

}  // namespace

void AddCachingHeaders(http::ResponseWriter& rw, const http::Request& req,
                       std::string_view type_by_extension, const FileReply& reply) {
  const bool loopback = req.host && http::IsLoopbackHost(*req.host);
  // A sniffed type may be a page too: it is asked for again like one.
  const bool page = type_by_extension.empty() || IsPage(type_by_extension);
  if (!loopback || page) {
    rw.AddHeader("Cache-Control", "no-cache");
  } else {
    rw.AddHeader("Cache-Control", "max-age=31536000");
  }
  if (loopback && IsPage(type_by_extension) && reply.kind == FileReply::Kind::kWhole) {
    rw.AddHeader("Clear-Site-Data", "\"cache\"");
  }
}

}  // namespace ziphost
