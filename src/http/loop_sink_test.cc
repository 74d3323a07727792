#include "http/loop_sink.h"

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

// A reply of a head, `body` (from `pages` when set) and a tail, whose Flush has begun on
// the pair's loop; `flushed` is set once it is over.
struct FlushingReply {
  FlushingReply(const std::string& body, SharedPages pages) : sink(pair.server) {
    EXPECT_TRUE(sink.SendMore({"head\r\n"}).ok());
    EXPECT_TRUE((pages ? sink.SendPages(pages) : sink.SendMore({body})).ok());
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
  LoopSink sink;
  std::optional<Status> flushed;
};

// The body as bytes, and in pages where the platform has them.
std::vector<SharedPages> BodyForms(const std::string& body) {
  std::vector<SharedPages> forms{nullptr};
  if (SharedPages pages = PagesOf(body)) forms.push_back(std::move(pages));
  return forms;
}

// Runs the loop until a timer set now has fired: the loop was never held up meanwhile.
void RunLoopFor(asio::io_context& io, std::chrono::milliseconds time) {
  bool fired = false;
  asio::steady_timer timer(io, time);
  timer.async_wait([&](boost::system::error_code) { fired = true; });
  while (!fired) io.run_one();
}

// A client that does not read holds the reply up on the loop, never the loop itself; once
// it reads, it gets every byte in order, the pages' included, after the pages' owner has
// let them go.
TEST(LoopSink, ReplyLargerThanTheSocketWaitsOnTheLoop) {
  const std::string body = RandomBytes(kLargerThanTheSocketTakes);
  for (SharedPages& pages : BodyForms(body)) {
    const bool from_pages = pages != nullptr;
    FlushingReply reply(body, std::move(pages));
    RunLoopFor(reply.pair.io, std::chrono::milliseconds(100));
    EXPECT_FALSE(reply.flushed) << from_pages << ": the reply went out before the client read";
    std::string got;
    std::thread reader([&] { got = reply.pair.ReadAll(); });
    reply.pair.io.run();
    reader.join();
    ASSERT_TRUE(reply.flushed) << from_pages;
    EXPECT_TRUE(reply.flushed->ok()) << reply.flushed->message();
    ASSERT_EQ(got.size(), body.size() + 12) << from_pages;
    EXPECT_TRUE(got == "head\r\n" + body + "\r\ntail") << from_pages;
  }
}

// A client gone while the reply waits for it: Flush ends with an error, whatever it sends.
TEST(LoopSink, ClientGoneEndsTheFlushWithAnError) {
  const std::string body = RandomBytes(kLargerThanTheSocketTakes);
  for (SharedPages& pages : BodyForms(body)) {
    const bool from_pages = pages != nullptr;
    FlushingReply reply(body, std::move(pages));
    RunLoopFor(reply.pair.io, std::chrono::milliseconds(50));
    reply.pair.client.set_option(asio::socket_base::linger(true, 0));
    reply.pair.client.close();
    reply.pair.io.run();
    ASSERT_TRUE(reply.flushed) << from_pages;
    EXPECT_FALSE(reply.flushed->ok()) << from_pages;
    EXPECT_TRUE(reply.flushed->message().starts_with("write: ")) << reply.flushed->message();
  }
}

}  // namespace
}  // namespace ziphost::http
