// Request: what a handler reads of one HTTP exchange, filled by the server.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/host.h"
#include "sys/status.h"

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
  // Takes the body piece by piece as it arrives; an error it returns stops the reading.
  using BodySink = std::function<Status(std::string_view piece)>;
  // Reads the whole body into `sink`, so that none of it is held whole. Answers
  // "Expect: 100-continue" first when the client asked. Unset for requests built by tests
  // that have no body.
  std::function<Status(const BodySink& sink)> read_body;

  // Every value of the header named `canonical_name`, in arrival order.
  std::vector<std::string_view> Values(std::string_view canonical_name) const {
    std::vector<std::string_view> values;
    for (const auto& [name, value] : headers) {
      if (name == canonical_name) values.push_back(value);
    }
    return values;
  }

  Status ReadBody(const BodySink& sink) const {
    if (!read_body) return Status::Ok();
    return read_body(sink);
  }
};

// "x-savefile" -> "X-Savefile": the first letter and each letter after '-' upper case.
std::string CanonicalHeaderName(std::string_view name);

}  // namespace ziphost::http
