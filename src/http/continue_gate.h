// A reply to a request whose client holds its body back until the server answers
// "100 Continue". The body is asked for when the handler hands it a consumer. A reply
// that begins before that refuses the body for good: the client may still send it or
// not, so nothing after it can be read as a request, and the reply says
// "Connection: close". Not thread-safe: one gate serves one request.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "http/framed_response_writer.h"
#include "http/request.h"
#include "sys/status.h"

namespace ziphost::http {

// True when the request asks for "100 Continue" before it sends its body.
bool ExpectsContinue(const Request& request);

class ContinueGate final : public ResponseWriter {
 public:
  // `reply` frames what the handler writes; the interim "100 Continue" goes to `sink`.
  ContinueGate(FramedResponseWriter& reply, OutputSink& sink) : reply_(reply), sink_(sink) {}

  void SetStatus(int code) override { reply_.SetStatus(code); }
  void SetContentType(std::string_view type) override { reply_.SetContentType(type); }
  void AddHeader(std::string name, std::string value) override {
    reply_.AddHeader(std::move(name), std::move(value));
  }
  void Write(std::string_view bytes) override;
  void WritePages(const SharedPages& pages) override;
  void WriteShared(const SharedBytes& shared) override;
  void WriteFrom(std::unique_ptr<BodySource> source) override;
  // Sends "100 Continue" and hands `consumer` on to the reply; once the reply has begun,
  // finishes it at once with the refusal instead.
  void TakeBody(std::unique_ptr<BodyConsumer> consumer) override;
  void Cut() override { reply_.Cut(); }
  bool failed() const override { return reply_.failed(); }

  // Call once the handler has returned, before the reply is finished.
  void Finish() { BeginReply(); }

 private:
  enum class Body { kHeldBack, kAsked, kRefused };

  void BeginReply();

  FramedResponseWriter& reply_;
  OutputSink& sink_;
  Body body_ = Body::kHeldBack;
};

}  // namespace ziphost::http
