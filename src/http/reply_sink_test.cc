#include "http/reply_sink.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/test_sinks.h"

namespace ziphost::http {
namespace {

namespace asio = boost::asio;

// More than the kernel's buffers of a loopback connection hold, however they are tuned.
constexpr size_t kLargerThanTheSocketTakes = 32 << 20;

// How a reply's body reaches the sink: as bytes to copy, in pages, or as shared bytes.
enum class Form { kCopied, kPages, kShared };

// The forms of a body, pages only where the platform has them.
std::vector<Form> BodyForms() {
  std::vector<Form> forms{Form::kCopied, Form::kShared};
  if (PagesOf("x")) forms.push_back(Form::kPages);
  return forms;
}

// Hands `body` to `sink` in `form`; the sink alone holds what it keeps of it.
Status SendBody(ReplySink& sink, const std::string& body, Form form) {
  if (form == Form::kPages) return sink.SendPages(PagesOf(body));
  if (form == Form::kCopied) return sink.SendMore({body});
  auto owner = std::make_shared<const std::string>(body);
  return sink.SendShared({}, {owner, *owner}, true);
}

// A reply of a head, `body` (in `form`) and a tail, whose Flush has begun on the pair's
// loop; `flushed` is set once it is over.
struct FlushingReply {
  FlushingReply(const std::string& body, Form form) : sink(pair.server) {
    EXPECT_TRUE(sink.SendMore({"head\r\n"}).ok());
    EXPECT_TRUE(SendBody(sink, body, form).ok());
    EXPECT_TRUE(sink.Send({"\r\n", "tail"}).ok());
    asio::co_spawn(
        pair.io,
        [this]() -> asio::awaitable<void> {
          flushed = co_await sink.Flush();
          pair.server.close();
        },
        asio::detached);
  }

  SocketPair pair;
  ReplySink sink;
  std::optional<Status> flushed;
};

// Flushes `sink` on the pair's loop, and gives what the flush returned.
Status FlushOnTheLoop(SocketPair& pair, ReplySink& sink) {
  std::optional<Status> flushed;
  asio::co_spawn(
      pair.io, [&]() -> asio::awaitable<void> { flushed = co_await sink.Flush(); }, asio::detached);
  pair.io.restart();
  pair.io.run();
  pair.io.restart();
  return flushed.value_or(Status::Io("not flushed"));
}

// Runs the loop until a timer set now has fired: the loop was never held up meanwhile.
void RunLoopFor(asio::io_context& io, std::chrono::milliseconds time) {
  bool fired = false;
  asio::steady_timer timer(io, time);
  timer.async_wait([&](boost::system::error_code) { fired = true; });
  while (!fired) io.run_one();
}

// A client that does not read holds the reply up on the loop, never the loop itself; once
// it reads, it gets every byte in order, the pages' or shared bytes' included, after their
// owner has let them go.
TEST(ReplySink, ReplyLargerThanTheSocketWaitsOnTheLoop) {
  const std::string body = RandomBytes(kLargerThanTheSocketTakes);
  for (Form form : BodyForms()) {
    const int which = static_cast<int>(form);
    FlushingReply reply(body, form);
    RunLoopFor(reply.pair.io, std::chrono::milliseconds(100));
    EXPECT_FALSE(reply.flushed) << which << ": the reply went out before the client read";
    std::string got;
    std::thread reader([&] { got = reply.pair.ReadAll(); });
    reply.pair.io.run();
    reader.join();
    ASSERT_TRUE(reply.flushed) << which;
    EXPECT_TRUE(reply.flushed->ok()) << reply.flushed->message();
    ASSERT_EQ(got.size(), body.size() + 12) << which;
    EXPECT_TRUE(got == "head\r\n" + body + "\r\ntail") << which;
  }
}

// A client gone while the reply waits for it: Flush ends with an error, whatever it sends.
TEST(ReplySink, ClientGoneEndsTheFlushWithAnError) {
  const std::string body = RandomBytes(kLargerThanTheSocketTakes);
  for (Form form : BodyForms()) {
    const int which = static_cast<int>(form);
    FlushingReply reply(body, form);
    RunLoopFor(reply.pair.io, std::chrono::milliseconds(50));
    reply.pair.client.set_option(asio::socket_base::linger(true, 0));
    reply.pair.client.close();
    reply.pair.io.run();
    ASSERT_TRUE(reply.flushed) << which;
    EXPECT_FALSE(reply.flushed->ok()) << which;
    EXPECT_TRUE(reply.flushed->message().starts_with("write: ")) << reply.flushed->message();
  }
}

// What the socket does not take of shared bytes waits as a reference to them, never a
// copy: a client that reads nothing costs the server no more than its socket's buffers.
TEST(ReplySink, SharedBytesWaitByReference) {
  auto owner = std::make_shared<const std::string>(RandomBytes(kLargerThanTheSocketTakes));
  SocketPair pair;
  ReplySink sink(pair.server);
  ASSERT_TRUE(sink.SendShared({"head\r\n"}, {owner, *owner}, false).ok());
#ifndef _WIN32  // a completion port takes every byte in the Flush
  EXPECT_GT(pair.client.available(), 0u) << "on the loop, the socket takes what it can at once";
#endif
  EXPECT_EQ(owner.use_count(), 2) << "what waits is held by reference";
  std::string got;
  std::thread reader([&] { got = pair.ReadAll(); });
  EXPECT_TRUE(FlushOnTheLoop(pair, sink).ok());
  EXPECT_EQ(owner.use_count(), 1) << "sent, the reference is let go";
  pair.server.close();
  reader.join();
  EXPECT_TRUE(got == "head\r\n" + *owner);
}

// On the loop a SendMore waits for the call after it, to leave in the same write; the
// Flush sends it when no call follows, and a cut drops it.
TEST(ReplySink, HeldSendMoreLeavesWithTheNextCallOrTheFlush) {
  SocketPair pair;
  auto owner = std::make_shared<const std::string>("shared body");
  auto sent = [&](ReplySink& sink) {
    pair.io.restart();  // a reply's Flush may run the loop dry
    EXPECT_TRUE(FlushOnTheLoop(pair, sink).ok());
    std::string got(pair.client.available(), '\0');
    asio::read(pair.client, asio::buffer(got));
    return got;
  };
  {
    ReplySink joined(pair.server);
    ASSERT_TRUE(joined.SendShared({"head\r\n"}, {owner, *owner}, true).ok());
    EXPECT_EQ(pair.client.available(), 0u) << "a SendMore waits for what follows";
    EXPECT_EQ(owner.use_count(), 2) << "held by reference";
    ASSERT_TRUE(joined.Send({"\r\nend"}).ok());
#ifndef _WIN32  // a completion port takes every byte in the Flush
    EXPECT_EQ(owner.use_count(), 1) << "the socket took it all in the call that followed";
#endif
    EXPECT_EQ(sent(joined), "head\r\nshared body\r\nend");
  }
  {
    ReplySink flushed(pair.server);
    ASSERT_TRUE(flushed.SendMore({"only ", "more"}).ok());
    EXPECT_EQ(sent(flushed), "only more");
  }
  ReplySink cut(pair.server);
  ASSERT_TRUE(cut.SendMore({"never sent"}).ok());
  cut.Cut();
  EXPECT_FALSE(FlushOnTheLoop(pair, cut).ok());
  pair.server.close();
  std::string rest;
  boost::system::error_code ec;
  asio::read(pair.client, asio::dynamic_buffer(rest), ec);
  EXPECT_EQ(rest, "");
}

// The socket still holds pages of a reply when its buffer is evicted and freed: the
// client must get the bytes sent, not whatever that memory holds next.
TEST(ReplySink, PagesQueuedAtTheSocketOutliveTheirBuffer) {
  const std::string body = RandomBytes(128 << 10);
  SocketPair pair;
  // Room for the whole body before the client reads.
  pair.server.set_option(asio::socket_base::send_buffer_size(1 << 20));
  pair.client.set_option(asio::socket_base::receive_buffer_size(1 << 20));
  SharedPages pages = PagesOf(body);
  if (!pages) GTEST_SKIP() << "no page buffers here";
  ReplySink sink(pair.server);
  ASSERT_TRUE(sink.SendPages(pages).ok());
  // Should the body not fit, the flush would wait for the client: it reads after a while
  // rather than wait for ever.
  std::optional<Status> flushed;
  asio::co_spawn(
      pair.io, [&]() -> asio::awaitable<void> { flushed = co_await sink.Flush(); }, asio::detached);
  RunLoopFor(pair.io, std::chrono::milliseconds(200));
  const bool fit = flushed.has_value();
  std::vector<std::string> reuse;
  if (fit) {
    pages.reset();
    reuse.assign(8, std::string(body.size(), 'x'));
  }
  std::string got;
  std::thread reader([&] { got = pair.ReadAll(); });
  pair.io.run();
  pair.server.close();
  reader.join();
  EXPECT_TRUE(fit) << "the body did not fit the socket's buffers";
  ASSERT_EQ(got.size(), body.size());
  EXPECT_TRUE(got == body);
}

// What is written off the loop waits whole for the loop's Flush, and a cut reply sends
// nothing more: its socket's close is a reset.
TEST(ReplySink, OffTheLoopNothingIsSentBeforeTheFlushAndACutSendsNothing) {
  SocketPair pair;
  ReplySink sink(pair.server);
  sink.set_on_loop(false);
  ASSERT_TRUE(sink.Send({"queued ", "whole"}).ok());
  EXPECT_EQ(pair.client.available(), 0u);
  EXPECT_TRUE(FlushOnTheLoop(pair, sink).ok());
  std::string got(12, '\0');
  asio::read(pair.client, asio::buffer(got));
  EXPECT_EQ(got, "queued whole");
  ReplySink cut(pair.server);
  cut.set_on_loop(false);
  ASSERT_TRUE(cut.Send({"never sent"}).ok());
  cut.Cut();
  EXPECT_FALSE(FlushOnTheLoop(pair, cut).ok());
  pair.server.close();
  got.clear();
  boost::system::error_code ec;
  asio::read(pair.client, asio::dynamic_buffer(got), ec);
  EXPECT_EQ(got, "");
#ifndef _WIN32  // under Wine the close after a zero linger ends the stream without a reset
  EXPECT_EQ(ec, asio::error::connection_reset) << ec.message();
#endif
}

}  // namespace
}  // namespace ziphost::http
