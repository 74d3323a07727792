/*
 * Drives a gate and a real framed writer over one in-memory sink. Each case spells an order of
 * asking and writing as a string of steps, and the outcome is read off the bytes sent and the
 * writer's keep-alive.
 */
#include "http/continue_gate.h"

#include <gtest/gtest.h>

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

TEST(ContinueGate, TheBodyIsAskedForOnceAndRefusedOnceTheReplyHasBegun) {
  struct Case {
    const char* steps;  // a: the handler asks for the body; w: it writes "hi"
    bool continue_sent;
    bool refused;  // an ask failed
    bool closes;
  };
  const Case cases[] = {
      {"aaw", true, false, false},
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
      // In "wa" the write has already refused the body, so this ask fails and sends nothing.
      if (*step == 'a') refused = refused || !gate.AskForBody().ok();
    }
    // The gate goes first: in the "" case this call sets the close that the head made by
    // reply.Finish must carry.
    gate.Finish();
    reply.Finish();
    EXPECT_EQ(sink.out.starts_with(kContinue), c.continue_sent) << c.steps << "\n" << sink.out;
    // Searching from offset 1 skips an interim reply at the very start and finds a second one.
    EXPECT_EQ(sink.out.find(kContinue, 1), std::string::npos) << c.steps << "\n" << sink.out;
    EXPECT_EQ(refused, c.refused) << c.steps;
    EXPECT_EQ(sink.out.find("\r\nConnection: close\r\n") != std::string::npos, c.closes)
        << c.steps << "\n" << sink.out;
    EXPECT_EQ(reply.keep_alive(), !c.closes) << c.steps;
  }
}

}  // namespace
}  // namespace ziphost::http
