#include "http/page_send-posix.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/test_sinks.h"

namespace ziphost::http {
namespace {

namespace asio = boost::asio;

// Sends `bytes` as the server's sinks do, waiting for the socket between steps. `on_wait`
// runs at each wait, the moment another download may join, and may give up.
Status SendAll(std::string_view bytes, int socket, const std::function<bool()>& on_wait) {
  PageSend send(bytes, socket);
  for (;;) {
    Result<PageSend::Next> next = send.Step();
    if (!next.ok()) return next.status();
    if (*next == PageSend::Next::kDone) return Status::Ok();
    if (*next == PageSend::Next::kCopyTheRest) return Status::Io("no pipe to be had");
    if (!on_wait()) return Status::Io("gave up waiting");
    pollfd writable{.fd = socket, .events = POLLOUT, .revents = 0};
    poll(&writable, 1, -1);
  }
}

// Far larger than the socket's buffers, so that the body goes over many partial sends: alone
// it goes as copies, beside another download as references; when another joins part way
// the rest follows what was copied, and when the other ends first the copies follow what
// is still in the pipe.
TEST(PageSend, BodyArrivesWholeAloneOrBesideOtherDownloads) {
  const std::string body = RandomBytes(6 << 20);
  SharedPages pages = PagesOf(body);
  ASSERT_TRUE(pages);
  enum class Other { kNone, kThroughout, kJoinsPartWay, kEndsPartWay };
  for (Other other :
       {Other::kNone, Other::kThroughout, Other::kJoinsPartWay, Other::kEndsPartWay}) {
    SocketPair pair;
    pair.server.set_option(asio::socket_base::send_buffer_size(64 << 10));
    pair.client.set_option(asio::socket_base::receive_buffer_size(64 << 10));
    pair.server.native_non_blocking(true);
    std::string got;
    std::thread reader([&] { got = pair.ReadAll(); });
    // Never stepped: another download under way only counts.
    std::optional<PageSend> beside;
    if (other == Other::kThroughout || other == Other::kEndsPartWay) beside.emplace("", -1);
    bool waited = false;
    const int socket = pair.server.native_handle();
    Status sent = SendAll(pages->bytes(), socket, [&] {
      if (other == Other::kJoinsPartWay && !beside) beside.emplace("", -1);
      if (other == Other::kEndsPartWay) beside.reset();
      waited = true;
      return true;
    });
    EXPECT_TRUE(sent.ok()) << sent.message();
    EXPECT_TRUE(waited) << "the socket never filled";
    pair.server.close();
    reader.join();
    ASSERT_EQ(got.size(), body.size()) << static_cast<int>(other);
    EXPECT_TRUE(got == body) << static_cast<int>(other);
  }
}

// Pages the socket still references when their buffer is evicted and freed: the client
// must get the bytes sent, not whatever that memory holds next.
TEST(PageSend, ReferencedPagesOutliveTheirBuffer) {
  const std::string body = RandomBytes(128 << 10);
  SocketPair pair;
  // Room for the whole body before the client reads.
  pair.server.set_option(asio::socket_base::send_buffer_size(1 << 20));
  pair.client.set_option(asio::socket_base::receive_buffer_size(1 << 20));
  pair.server.native_non_blocking(true);
  SharedPages pages = PagesOf(body);
  ASSERT_TRUE(pages);
  PageSend beside("", -1);  // so that the body goes as references
  Status sent = SendAll(pages->bytes(), pair.server.native_handle(), [] { return false; });
  ASSERT_TRUE(sent.ok()) << "the body did not fit the socket's buffers: " << sent.message();
  pages.reset();
  std::vector<std::string> reuse(8, std::string(body.size(), 'x'));
  pair.server.close();
  EXPECT_TRUE(pair.ReadAll() == body);
}

}  // namespace
}  // namespace ziphost::http
