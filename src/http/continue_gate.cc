/*
 * Sends the interim reply when the handler first asks for the body, and passes reply bytes through
 * to the framed writer. Whichever comes first settles body_, which never goes back to held back.
 */
#include "http/continue_gate.h"

#include <boost/beast/core/string.hpp>

namespace ziphost::http {

bool ExpectsContinue(const Request& request) {
  if (request.version < 11) return false;  // an HTTP/1.0 client knows no interim replies
  for (std::string_view expect : request.Values("Expect")) {
    if (boost::beast::iequals(expect, "100-continue")) return true;
  }
  return false;
}

void ContinueGate::Write(std::string_view bytes) {
  // Before the write, since that may send the head, which must already say close.
  BeginReply();
  reply_.Write(bytes);
}

void ContinueGate::WritePages(const SharedPages& pages) {
  BeginReply();
  reply_.WritePages(pages);
}

Status ContinueGate::AskForBody() {
  if (body_ == Body::kRefused) {
    return Status::Invalid("request body refused: the reply began before it was read");
  }
  if (body_ == Body::kAsked) return Status::Ok();
  body_ = Body::kAsked;
  // Straight to the sink: through reply_ it would be framed as part of the body.
  return sink_.Send({"HTTP/1.1 100 Continue\r\n\r\n"});
}

void ContinueGate::BeginReply() {
  if (body_ != Body::kHeldBack) return;
  body_ = Body::kRefused;
  reply_.CloseAfterReply();
}

}  // namespace ziphost::http
