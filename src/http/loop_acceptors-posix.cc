/*
 * Gives each event loop an acceptor of its own on each listening socket, so that the loops take
 * connections from one shared queue. AcceptOnLoops has ShareWith duplicate the descriptor for
 * loops 1 and up, then hands on the original, which stays on the io_context it was opened with.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "http/listen_address.h"
#include "http/loop_acceptors.h"

namespace ziphost::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The same listening socket under a descriptor of its own, waited on by `loop`.
Result<std::shared_ptr<tcp::acceptor>> ShareWith(tcp::acceptor& listener, asio::io_context& loop,
                                                 std::string_view address) {
  boost::system::error_code ec;
  const tcp::endpoint bound = listener.local_endpoint(ec);  // its protocol: IPv4 or IPv6
  if (ec) return ListenError(address, ec.message());
  // Two acceptors with the same descriptor would both close it. The close-on-exec flag is set in
  // the same call, so no process started in between inherits the copy.
  const int copy = ::fcntl(listener.native_handle(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return ListenError(address, std::strerror(errno));
  auto shared = std::make_shared<tcp::acceptor>(loop);
  shared->assign(bound.protocol(), copy, ec);
  // The acceptor owns `copy` only once assign succeeds; until then it has to be closed here.
  if (ec) {
    ::close(copy);
    return ListenError(address, ec.message());
  }
  return shared;
}

}  // namespace

Result<std::vector<LoopAcceptor>> AcceptOnLoops(
    std::vector<std::unique_ptr<tcp::acceptor>> listeners, ServingThreads& threads,
    std::string_view address) {
  std::vector<LoopAcceptor> acceptors;
  for (std::unique_ptr<tcp::acceptor>& listener : listeners) {
    for (size_t i = 1; i < threads.loop_count(); ++i) {
      Result<std::shared_ptr<tcp::acceptor>> shared =
          ShareWith(*listener, threads.loop(i), address);
      if (!shared.ok()) return shared.status();
      acceptors.push_back({std::move(*shared)});
    }
    // Moved last, as ShareWith still needs it above. With one loop no copies are made and this is
    // the only acceptor.
    acceptors.push_back({std::move(listener)});
  }
  return acceptors;
}

}  // namespace ziphost::http
