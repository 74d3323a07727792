/*
 * Checks that three serving loops given one listener get three acceptors on its port, each with a
 * loop and a descriptor of its own, and that one of them still takes a connection after another is
 * closed.
 */
#include <gtest/gtest.h>

#include <set>

#include "http/listen_address.h"
#include "http/loop_acceptors.h"

namespace ziphost::http {
namespace {

using tcp = boost::asio::ip::tcp;

TEST(LoopAcceptors, EveryLoopAcceptsForItselfOnTheListenersPort) {
  ServingThreads threads;
  ASSERT_TRUE(threads.Start(3, 1).ok());
  auto listeners = OpenListeners(threads.loop(0), "127.0.0.1:0");
  ASSERT_TRUE(listeners.ok()) << listeners.status().message();
  // Port 0 had the system pick a free port, so the real one is read here, before the listeners are
  // moved away.
  const unsigned short port = listeners->front()->local_endpoint().port();

  auto acceptors = AcceptOnLoops(std::move(*listeners), threads, "127.0.0.1:0");
  ASSERT_TRUE(acceptors.ok()) << acceptors.status().message();
  ASSERT_EQ(acceptors->size(), 3u);
  std::set<int> descriptors;
  for (size_t i = 0; i < acceptors->size(); ++i) {
    const LoopAcceptor& accepting = (*acceptors)[i];
    EXPECT_FALSE(accepting.deals_in_turn);
    // The loops are shifted by one: acceptors 0, 1 and 2 wait on loops 1, 2 and 0.
    EXPECT_TRUE(accepting.acceptor->get_executor() == threads.loop((i + 1) % 3).get_executor())
        << "each acceptor waits on a loop of its own";
    EXPECT_EQ(accepting.acceptor->local_endpoint().port(), port);
    descriptors.insert(accepting.acceptor->native_handle());
  }
  EXPECT_EQ(descriptors.size(), 3u);

  // Closing one loop's acceptor leaves the others listening.
  (*acceptors)[0].acceptor->close();
  boost::asio::io_context io;
  tcp::socket client(io);
  boost::system::error_code ec;
  client.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port), ec);
  EXPECT_FALSE(ec) << ec.message();
  // The kernel completes the connect before anyone accepts, so this blocking accept on the same
  // thread finds the client queued.
  tcp::socket accepted = (*acceptors)[1].acceptor->accept(ec);
  EXPECT_FALSE(ec) << ec.message();
  threads.Stop();
}

}  // namespace
}  // namespace ziphost::http
