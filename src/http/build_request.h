// The request a handler sees, built from the head the parser read.
#pragma once

#include <boost/beast/http/message.hpp>
#include <optional>
#include <string_view>

#include "http/host.h"
#include "http/request.h"
#include "sys/status.h"

namespace ziphost::http {

// A request target split at its first "?".
struct Target {
  std::string_view path;
  std::string_view query;
  bool has_query = false;
};

// "/a?b=c" -> "/a" and "b=c". An absolute target ("http://host/a") gives its path.
Target SplitTarget(std::string_view target);

// The request of `head`, whose Host header the request checks parsed as `host`; an error
// when its path does not decode.
Result<Request> BuildRequest(const boost::beast::http::request_header<>& head,
                             std::optional<Host> host);

}  // namespace ziphost::http
