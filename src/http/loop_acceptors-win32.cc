/*
 * Leaves each listener on the loop it was opened on and marks its connections to be dealt in turn.
 */
#include "http/loop_acceptors.h"

namespace ziphost::http {

Result<std::vector<LoopAcceptor>> AcceptOnLoops(
    std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> listeners, ServingThreads&,
    std::string_view) {
  std::vector<LoopAcceptor> acceptors;
  for (auto& listener : listeners) acceptors.push_back({std::move(listener), true});
  return acceptors;
}

}  // namespace ziphost::http
