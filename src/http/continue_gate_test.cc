#include "http/continue_gate.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace ziphost::http {
namespace {

class StringSink final : public OutputSink {
 public:
  Status Send(std::initializer_list<std::string_view> pieces) override {
    for (std::string_view piece : pieces) out.append(piece);
    return Status::Ok();
  }
  std::string out;
};

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Records how the body's reading ended; its reply is "hi".
class RecordingConsumer final : public BodyConsumer {
 public:
  explicit RecordingConsumer(bool& refused) : refused_(refused) {}
  Status Take(std::string_view) override { return Status::Ok(); }
  void Finish(ResponseWriter& rw, const Status& read) override {
    refused_ = !read.ok();
    rw.Write("hi");
  }

 private:
  bool& refused_;
};

TEST(ContinueGate, TheBodyIsAskedForOnceAndRefusedOnceTheReplyHasBegun) {
  struct Case {
    const char* steps;  // a: the handler hands over a consumer; w: it writes "hi"
    bool continue_sent;
    bool refused;  // the consumer was finished with an error
    bool closes;
  };
  const Case cases[] = {
      {"a", true, false, false},
      {"aw", true, false, false},
      {"wa", false, true, true},
      {"w", false, false, true},
      // A reply with no body at all refuses it too.
      {"", false, false, true},
  };
  for (const Case& c : cases) {
    StringSink sink;
    FramedResponseWriter reply(sink, {.version = 11, .head = false, .keep_alive = true});
    ContinueGate gate(reply, sink);
    bool refused = false;
    for (const char* step = c.steps; *step; ++step) {
      if (*step == 'w') gate.Write("hi");
      if (*step == 'a') gate.TakeBody(std::make_unique<RecordingConsumer>(refused));
    }
    // The server finishes a consumer that the reply took once the body is read.
    if (auto consumer = reply.TakeConsumer()) consumer->Finish(gate, Status::Ok());
    gate.Finish();
    reply.Finish();
    EXPECT_EQ(sink.out.starts_with(kContinue), c.continue_sent) << c.steps << "\n" << sink.out;
    EXPECT_EQ(sink.out.find(kContinue, 1), std::string::npos) << c.steps << "\n" << sink.out;
    EXPECT_EQ(refused, c.refused) << c.steps;
    EXPECT_EQ(sink.out.find("\r\nConnection: close\r\n") != std::string::npos, c.closes)
        << c.steps << "\n"
        << sink.out;
    EXPECT_EQ(reply.keep_alive(), !c.closes) << c.steps;
  }
}

}  // namespace
}  // namespace ziphost::http
