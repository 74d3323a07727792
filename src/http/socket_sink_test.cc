#include "http/socket_sink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/test_sinks.h"

namespace ziphost::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Larger than the socket's buffers, so the pages go out over many partial sends.
TEST(SocketSink, PageBytesArriveInOrderBetweenTheOthers) {
  const std::string body = RandomBytes(6 << 20);
  SharedPages pages = PagesOf(body);
  if (!pages) GTEST_SKIP() << "no page buffers here";
  for (bool from_pages : {true, false}) {
    SocketPair pair;
    std::string got;
    std::thread reader([&] { got = pair.ReadAll(); });
    SocketSink sink(pair.server);
    EXPECT_TRUE(sink.SendMore({"head\r\n", "1a\r\n"}).ok());
    EXPECT_TRUE((from_pages ? sink.SendPages(pages) : sink.SendMore({body})).ok());
    EXPECT_TRUE(sink.Send({"\r\n", "0\r\n\r\n"}).ok());
    pair.server.close();
    reader.join();
    ASSERT_EQ(got.size(), body.size() + 17) << from_pages;
    EXPECT_TRUE(got == "head\r\n1a\r\n" + body + "\r\n0\r\n\r\n") << from_pages;
  }
}

// Pages are sent as the middle of a reply: their last bytes wait in the kernel for the
// rest, so that a chunked reply's end reaches the client in the same packet.
TEST(SocketSink, PagesWaitForTheRestOfTheReply) {
  const std::string body = RandomBytes(8 << 10);
  SharedPages pages = PagesOf(body);
  if (!pages) GTEST_SKIP() << "no page buffers here";
  SocketPair pair;
  pair.server.set_option(tcp::no_delay(true));
  SocketSink sink(pair.server);
  ASSERT_TRUE(sink.SendMore({"head\r\n"}).ok());
  ASSERT_TRUE(sink.SendPages(pages).ok());
  EXPECT_EQ(pair.client.available(), 0u) << "the pages left before the end of the reply";
  ASSERT_TRUE(sink.Send({"\r\n0\r\n\r\n"}).ok());
  pair.server.close();
  EXPECT_TRUE(pair.ReadAll() == "head\r\n" + body + "\r\n0\r\n\r\n");
}

// The socket still holds pages of a reply when its buffer is evicted and freed: the
// client must get the bytes sent, not whatever that memory holds next.
TEST(SocketSink, PagesQueuedAtTheSocketOutliveTheirBuffer) {
  const std::string body = RandomBytes(128 << 10);
  SocketPair pair;
  // Room for the whole body before the client reads.
  pair.server.set_option(asio::socket_base::send_buffer_size(1 << 20));
  pair.client.set_option(asio::socket_base::receive_buffer_size(1 << 20));
  SharedPages pages = PagesOf(body);
  if (!pages) GTEST_SKIP() << "no page buffers here";
  std::promise<void> sent;
  std::thread sender([&] {
    EXPECT_TRUE(SocketSink(pair.server).SendPages(pages).ok());
    sent.set_value();
  });
  // Should the body not fit, the client reads anyway rather than wait for ever.
  const bool fit =
      sent.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  std::vector<std::string> reuse;
  if (fit) {
    pages.reset();
    reuse.assign(8, std::string(body.size(), 'x'));
  }
  std::string got;
  std::thread reader([&] { got = pair.ReadAll(); });
  sender.join();
  pair.server.close();
  reader.join();
  EXPECT_TRUE(fit) << "the body did not fit the socket's buffers";
  ASSERT_EQ(got.size(), body.size());
  EXPECT_TRUE(got == body);
}

}  // namespace
}  // namespace ziphost::http
