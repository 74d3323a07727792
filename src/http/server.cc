#include "http/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/errc.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "http/connection.h"
#include "http/connection_registry.h"
#include "http/listen_address.h"
#include "http/loop_acceptors.h"
#include "http/serving_threads.h"
#include "sys/log.h"

namespace ziphost::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

using Clock = ConnectionRegistry::Clock;

// After an accept fails for want of descriptors or memory, a pause before the next try.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(50);
// How many waiting connections an accept short of descriptors closes: a browser opens up
// to six at once, and serving one may take a descriptor more (an export's file, a
// script's pipes).
constexpr size_t kRoomToMake = 8;

// The failures of accept that closing other connections can mend.
bool IsShortOfDescriptors(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors ||
         ec == boost::system::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

// The socket is shared with the registry's interrupt, which its loop carries out.
asio::awaitable<void> ServeShared(std::shared_ptr<tcp::socket> socket,
                                  const ConnectionShared& shared,
                                  ConnectionRegistry::Entry* entry) {
  co_await ServeConnection(*socket, shared, entry);
}

}  // namespace

class Server::Impl {
 public:
  Impl(std::string listen_to, Handler handler)
      : listen_to_(std::move(listen_to)), handler_(std::move(handler)) {}
  ~Impl() { threads_.Stop(); }

  Result<int> Start(bool* refused_thread);
  void Shutdown();

 private:
  // Each on the loop of its acceptor.
  void Accept(const LoopAcceptor& loop_acceptor);
  void AcceptLater(const LoopAcceptor& loop_acceptor);
  // Serves what an accept gave; false when accepting is to pause.
  bool Serve(const boost::system::error_code& ec, tcp::socket accepted);
  // Closes the connections that have waited longest, once an accept has failed for want of
  // descriptors; logs the shortage once.
  void MakeRoom(const boost::system::error_code& ec);
  void StartConnection(tcp::socket accepted);
  // Closes every acceptor on its loop, and returns once all are closed: no connection
  // is accepted after.
  void CloseAcceptors();

  const std::string listen_to_;
  const Handler handler_;
  ConnectionRegistry registry_;
  ServingThreads threads_;
  const ConnectionShared shared_{handler_, registry_, threads_.pool().get_executor()};

  std::mutex shortage_mutex_;  // the loops that accept share what they know of a shortage
  // How many connections were open when accepting ran short of descriptors. Making room
  // ends each failure, not the shortage: that is over once connections have closed by
  // themselves, so that fewer are open than then by more than the room made at a time.
  // The shortage is logged once.
  std::optional<size_t> descriptors_ran_out_at_;  // GUARDED_BY(shortage_mutex_)
  // When room was last made. Every loop's accept fails on the same waiting connection;
  // room made by one within the pause before the next try is room for all of them.
  std::optional<Clock::time_point> room_made_at_;  // GUARDED_BY(shortage_mutex_)

  std::mutex shutdown_mutex_;  // one shutdown at a time; a later one finds it done
  std::mutex mutex_;
  std::condition_variable acceptor_closed_;
  bool shut_down_ = false;               // GUARDED_BY(mutex_)
  std::vector<LoopAcceptor> acceptors_;  // GUARDED_BY(mutex_)
  size_t acceptors_open_ = 0;            // GUARDED_BY(mutex_)
};

Result<int> Server::Impl::Start(bool* refused_thread) {
  std::lock_guard lock(mutex_);
  if (shut_down_) return Status::Invalid("server closed");
  if (Status started = threads_.Start(LoopsForThisMachine(), PoolThreadsForThisMachine());
      !started.ok()) {
    if (refused_thread) *refused_thread = true;
    return started;
  }
  auto listeners = OpenListeners(threads_.loop(0), listen_to_);
  if (!listeners.ok()) return listeners.status();
  auto opened = AcceptOnLoops(std::move(*listeners), threads_, listen_to_);
  if (!opened.ok()) return opened.status();
  acceptors_ = std::move(*opened);
  acceptors_open_ = acceptors_.size();
  for (const LoopAcceptor& loop_acceptor : acceptors_) {
    asio::post(loop_acceptor.acceptor->get_executor(),
               [this, loop_acceptor] { Accept(loop_acceptor); });
  }
  return acceptors_.front().acceptor->local_endpoint().port();
}

void Server::Impl::Accept(const LoopAcceptor& loop_acceptor) {
  auto on_accepted = [this, loop_acceptor](boost::system::error_code ec, tcp::socket accepted) {
    if (!loop_acceptor.acceptor->is_open()) return;
    if (Serve(ec, std::move(accepted))) {
      Accept(loop_acceptor);
    } else {
      AcceptLater(loop_acceptor);
    }
  };
  if (loop_acceptor.deals_in_turn) {
    loop_acceptor.acceptor->async_accept(threads_.NextLoop(), std::move(on_accepted));
  } else {
    loop_acceptor.acceptor->async_accept(std::move(on_accepted));
  }
}

void Server::Impl::CloseAcceptors() {
  std::unique_lock lock(mutex_);
  for (const LoopAcceptor& loop_acceptor : acceptors_) {
    asio::post(loop_acceptor.acceptor->get_executor(), [this, acceptor = loop_acceptor.acceptor] {
      boost::system::error_code ignored;
      acceptor->close(ignored);
      std::lock_guard closed(mutex_);
      if (--acceptors_open_ == 0) acceptor_closed_.notify_all();
    });
  }
  acceptor_closed_.wait(lock, [this] { return acceptors_open_ == 0; });
  acceptors_.clear();
}

bool Server::Impl::Serve(const boost::system::error_code& ec, tcp::socket accepted) {
  if (ec) {
    MakeRoom(ec);
    return false;
  }
  {
    std::lock_guard lock(shortage_mutex_);
    if (descriptors_ran_out_at_ && registry_.Count() + kRoomToMake < *descriptors_ran_out_at_) {
      descriptors_ran_out_at_.reset();
    }
  }
  StartConnection(std::move(accepted));
  return true;
}

// Accepting again at once would only fail again: the pause lets the open connections end
// and give back what they hold, and they go on being served meanwhile.
void Server::Impl::AcceptLater(const LoopAcceptor& loop_acceptor) {
  auto timer = std::make_shared<asio::steady_timer>(loop_acceptor.acceptor->get_executor(),
                                                    kAcceptRetryDelay);
  timer->async_wait([this, loop_acceptor, timer](boost::system::error_code) {
    if (loop_acceptor.acceptor->is_open()) Accept(loop_acceptor);
  });
}

// The connection the browser is opening waits in the listener's queue meanwhile, and is
// taken at the next try.
void Server::Impl::MakeRoom(const boost::system::error_code& ec) {
  if (!IsShortOfDescriptors(ec)) return;
  {
    std::lock_guard lock(shortage_mutex_);
    const Clock::time_point now = Clock::now();
    if (room_made_at_ && now - *room_made_at_ < kAcceptRetryDelay) return;
    room_made_at_ = now;
    if (!descriptors_ran_out_at_) {
      Logf("http: accepting a connection: %s; %s", ec.message().c_str(),
           "the connections idle longest are closed to make room");
      descriptors_ran_out_at_ = registry_.Count();
    }
  }
  registry_.InterruptToMakeRoom(kRoomToMake, Clock::now());
}

// The interrupt cancels what the socket waits for, on the socket's own loop.
void Server::Impl::StartConnection(tcp::socket accepted) {
  auto socket = std::make_shared<tcp::socket>(std::move(accepted));
  ConnectionRegistry::Entry* entry = registry_.Add([socket] {
    asio::post(socket->get_executor(), [socket] {
      boost::system::error_code ignored;
      socket->cancel(ignored);
    });
  });
  asio::co_spawn(socket->get_executor(), ServeShared(socket, shared_, entry), asio::detached);
}

void Server::Impl::Shutdown() {
  std::lock_guard one_at_a_time(shutdown_mutex_);
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return;
    shut_down_ = true;
  }
  CloseAcceptors();
  const Clock::time_point began = Clock::now();
  registry_.InterruptIdle(began, began);
  const Clock::time_point grace_end = began + ConnectionRegistry::kHeadGrace;
  if (!registry_.WaitUntilEmpty(grace_end)) {
    registry_.InterruptIdle(grace_end, began);
    while (!registry_.WaitUntilEmpty(Clock::now() + std::chrono::hours(1))) {
    }
  }
  if (const size_t cut = registry_.stalled()) {
    const auto limit =
        std::chrono::duration_cast<std::chrono::seconds>(ConnectionRegistry::kStalledRequest);
    Logf("Shutting down: closed %zu %s took or sent nothing for %lld s", cut,
         cut == 1 ? "request whose client" : "requests whose clients",
         static_cast<long long>(limit.count()));
  }
}

Server::Server(std::string listen_to, Handler handler)
    : impl_(std::make_unique<Impl>(std::move(listen_to), std::move(handler))) {}

Server::~Server() { impl_->Shutdown(); }

Result<int> Server::Start(bool* refused_thread) { return impl_->Start(refused_thread); }

void Server::Shutdown() { impl_->Shutdown(); }

}  // namespace ziphost::http
