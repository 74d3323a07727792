/*
 * Recognizes a request that expects an interim reply and passes the handler's calls on to the
 * framed writer. TakeBody and the writing calls share one state, and whichever comes first
 * decides: asking for the body first leaves the connection's fate to the framed writer, while
 * replying first closes it after the reply.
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
  BeginReply();
  reply_.Write(bytes);
}

void ContinueGate::WritePages(const SharedPages& pages) {
  BeginReply();
  reply_.WritePages(pages);
}

void ContinueGate::WriteShared(const SharedBytes& shared) {
  BeginReply();
  reply_.WriteShared(shared);
}

void ContinueGate::WriteFrom(std::unique_ptr<BodySource> source) {
  BeginReply();
  reply_.WriteFrom(std::move(source));
}

void ContinueGate::TakeBody(std::unique_ptr<BodyConsumer> consumer) {
  if (body_ == Body::kRefused) {
    return consumer->Finish(
        *this, Status::Invalid("request body refused: the reply began before it was read"));
  }
  if (body_ == Body::kHeldBack) {
    // Set before the send, so a second consumer never sends the interim reply again.
    body_ = Body::kAsked;
    if (Status asked = sink_.Send({"HTTP/1.1 100 Continue\r\n\r\n"}); !asked.ok()) {
      return consumer->Finish(*this, asked);
    }
  }
  reply_.TakeBody(std::move(consumer));
}

void ContinueGate::BeginReply() {
  if (body_ != Body::kHeldBack) return;
  body_ = Body::kRefused;
  reply_.CloseAfterReply();
}

}  // namespace ziphost::http
