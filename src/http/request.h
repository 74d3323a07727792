// Request and ResponseWriter: what a handler sees of one HTTP exchange. The server fills
// the Request and frames whatever the handler writes; a handler never touches a socket.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sys/page_buffer.h"
#include "sys/status.h"

namespace ziphost::http {

// One request as the handler sees it: decoded, cleaned path; headers by canonical name.
struct Request {
  std::string method;  // as sent: "GET", "POST", ...
  std::string path;    // percent-decoded and cleaned; begins with "/"
  std::string query;   // after the first "?", without it; empty when there is none
  int version = 11;    // 10 or 11
  std::string remote;  // the client's address, for log lines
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

// The reply under way. The status and headers take effect until the head has gone out,
// which happens when the body outgrows what the writer holds, or when the handler returns.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // 200 unless set.
  virtual void SetStatus(int code) = 0;
  // When unset, Content-Type is sniffed from the body's first bytes.
  virtual void SetContentType(std::string_view type) = 0;
  // Appends to the body. Failures (a client gone) are the server's to notice.
  virtual void Write(std::string_view bytes) = 0;
  // Write(pages.bytes()): the server may hand the pages to the socket rather than copy
  // them. `pages` must outlive the call.
  virtual void WritePages(const PageBuffer& pages) { Write(pages.bytes()); }
  // The body written so far proved wrong after some of it went out (an entry checked
  // only at its end): the reply ends here, without its proper end, and the connection
  // with it, so the client sees a cut reply, never a whole wrong one. Later writes are
  // dropped.
  virtual void Cut() {}
  // The client can no longer be written to (or the reply was cut): a handler sending a
  // long body may stop.
  virtual bool failed() const { return false; }
};

using Handler = std::function<void(ResponseWriter&, const Request&)>;

// "x-savefile" -> "X-Savefile": the first letter and each letter after '-' upper case.
std::string CanonicalHeaderName(std::string_view name);

}  // namespace ziphost::http
