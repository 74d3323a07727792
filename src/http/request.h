// Request: what a handler reads of one HTTP exchange, filled by the server.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/host.h"

namespace ziphost::http {

// One request as the handler sees it: decoded, cleaned path; headers by canonical name.
struct Request {
  std::string method;  // as sent: "GET", "POST", ...
  std::string path;    // percent-decoded and cleaned; begins with "/"
  std::string query;   // after the first "?", without it; empty when there is none
  int version = 11;    // 10 or 11
  // The Host header as the request checks parsed it; none when the request sent none.
  std::optional<Host> host;
  // Header names in canonical form ("X-Savefile"), values trimmed of surrounding blanks,
  // in arrival order.
  std::vector<std::pair<std::string, std::string>> headers;
  // False when the handler is asked on the connection's event loop, which must not wait:
  // it then answers only from memory, or declines (Handled::kWouldWait).
  bool may_wait = true;

  // Every value of the header named `canonical_name`, in arrival order.
  std::vector<std::string_view> Values(std::string_view canonical_name) const {
    std::vector<std::string_view> values;
    for (const auto& [name, value] : headers) {
      if (name == canonical_name) values.push_back(value);
    }
    return values;
  }
};

// "x-savefile" -> "X-Savefile": the first letter and each letter after '-' upper case.
std::string CanonicalHeaderName(std::string_view name);

}  // namespace ziphost::http
