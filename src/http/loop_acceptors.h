// How the event loops take the connections of the listeners, which differs by platform.
// Where several loops may wait on one listening socket (POSIX), each loop accepts for
// itself on a descriptor of its own for it: every idle loop wakes for a new connection and
// the first to accept takes it, one that is busy takes none, so that many connections
// spread over all loops. A browser's few connections land on whichever idle loops win
// them (two to five of eight loops for six connections, measured), not on the one that
// woke first: Asio's reactor cannot ask the kernel to wake one waiting loop alone. Where
// a socket belongs to one loop (Windows' completion ports), the first loop accepts for all
// and deals the connections out to the loops in turn.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string_view>
#include <vector>

#include "http/serving_threads.h"
#include "sys/status.h"

namespace ziphost::http {

struct LoopAcceptor {
  std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor;  // on the loop that accepts
  bool deals_in_turn = false;  // what it accepts is served on the loops in turn, not its own
};

// The acceptors for `listeners`, opened on the first loop of `threads` for `address`.
Result<std::vector<LoopAcceptor>> AcceptOnLoops(
    std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> listeners, ServingThreads& threads,
    std::string_view address);

}  // namespace ziphost::http
