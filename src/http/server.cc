#include "http/server.h"

#include <algorithm>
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
#include "http/socket_interrupt.h"
#include "sys/log.h"

namespace ziphost::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

using Clock = ConnectionRegistry::Clock;

constexpr auto kIdleCheckInterval = std::chrono::milliseconds(500);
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

// When the shutdown looks at the connections next: every kIdleCheckInterval, and at the end
// of the heads' grace.
Clock::time_point NextCheck(Clock::time_point now, Clock::time_point began) {
  Clock::time_point grace_end = began + ConnectionRegistry::kHeadGrace;
  Clock::time_point next = now + kIdleCheckInterval;
  return now < grace_end ? std::min(next, grace_end) : next;
}

// The socket is shared with the registry's interrupt, which may shut it down (never close
// it) from the shutdown's thread.
asio::awaitable<void> ServeShared(std::shared_ptr<tcp::socket> socket,
                                  const ConnectionShared& shared,
                                  ConnectionRegistry::Entry* entry) {
  co_await ServeConnection(*socket, shared, entry);
}

}  // namespace

class Server::Impl {
 public:
  Impl(std::string listen_to, Handler handler, AnswersAtOnce answers_at_once)
      : listen_to_(std::move(listen_to)),
        handler_(std::move(handler)),
        answers_at_once_(std::move(answers_at_once)) {}
  ~Impl() { threads_.Stop(); }

  Status StartThreads();
  Status ListenAndServe();
  void Shutdown();
  Result<int> WaitUntilListening();

 private:
  enum class Phase { kNotStarted, kServing, kDone };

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
  void SetPhase(Phase phase);

  const std::string listen_to_;
  const Handler handler_;
  const AnswersAtOnce answers_at_once_;
  ConnectionRegistry registry_;
  ServingThreads threads_;
  const ConnectionShared shared_{handler_, answers_at_once_, registry_,
                                 threads_.pool().get_executor()};
  std::vector<LoopAcceptor> acceptors_;  // on ListenAndServe's thread

  std::mutex shortage_mutex_;  // the loops that accept share what they know of a shortage
  // How many connections were open when accepting ran short of descriptors. Making room
  // ends each failure, not the shortage: that is over once connections have closed by
  // themselves, so that fewer are open than then by more than the room made at a time.
  // The shortage is logged once.
  std::optional<size_t> descriptors_ran_out_at_;  // GUARDED_BY(shortage_mutex_)
  // When room was last made. Every loop's accept fails on the same waiting connection;
  // room made by one within the pause before the next try is room for all of them.
  std::optional<Clock::time_point> room_made_at_;  // GUARDED_BY(shortage_mutex_)

  std::mutex mutex_;
  std::condition_variable changed_;
  Phase phase_ = Phase::kNotStarted;       // GUARDED_BY(mutex_)
  bool shutdown_requested_ = false;        // GUARDED_BY(mutex_)
  size_t acceptors_open_ = 0;              // GUARDED_BY(mutex_)
  std::optional<Status> threads_started_;  // GUARDED_BY(mutex_)
  std::optional<Result<int>> listening_;   // GUARDED_BY(mutex_)
};

Status Server::Impl::StartThreads() {
  std::lock_guard lock(mutex_);
  if (!threads_started_) {
    threads_started_ = threads_.Start(LoopsForThisMachine(), PoolThreadsForThisMachine());
  }
  return *threads_started_;
}

Status Server::Impl::ListenAndServe() {
  if (Status started = StartThreads(); !started.ok()) {
    std::lock_guard lock(mutex_);
    if (!listening_) listening_ = Result<int>(started);
    changed_.notify_all();
    return started;
  }
  {
    std::lock_guard lock(mutex_);
    if (shutdown_requested_ || phase_ != Phase::kNotStarted) {
      if (!listening_) listening_ = Result<int>(Status::Invalid("server closed"));
      changed_.notify_all();
      return Status::Ok();
    }
    phase_ = Phase::kServing;
  }
  Result<std::vector<LoopAcceptor>> opened = [this]() -> Result<std::vector<LoopAcceptor>> {
    auto listeners = OpenListeners(threads_.loop(0), listen_to_);
    if (!listeners.ok()) return listeners.status();
    return AcceptOnLoops(std::move(*listeners), threads_, listen_to_);
  }();
  if (!opened.ok()) {
    std::lock_guard lock(mutex_);
    listening_ = Result<int>(opened.status());
    phase_ = Phase::kDone;
    changed_.notify_all();
    return opened.status();
  }
  acceptors_ = std::move(*opened);
  {
    std::unique_lock lock(mutex_);
    listening_ = Result<int>(acceptors_.front().acceptor->local_endpoint().port());
    acceptors_open_ = acceptors_.size();
    changed_.notify_all();
    for (const LoopAcceptor& loop_acceptor : acceptors_) {
      asio::post(loop_acceptor.acceptor->get_executor(),
                 [this, loop_acceptor] { Accept(loop_acceptor); });
    }
    changed_.wait(lock, [this] { return shutdown_requested_; });
  }
  CloseAcceptors();
  acceptors_.clear();
  SetPhase(Phase::kDone);
  return Status::Ok();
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
  for (const LoopAcceptor& loop_acceptor : acceptors_) {
    asio::post(loop_acceptor.acceptor->get_executor(), [this, acceptor = loop_acceptor.acceptor] {
      boost::system::error_code ignored;
      acceptor->close(ignored);
      std::lock_guard lock(mutex_);
      if (--acceptors_open_ == 0) changed_.notify_all();
    });
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return acceptors_open_ == 0; });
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

void Server::Impl::StartConnection(tcp::socket accepted) {
  auto socket = std::make_shared<tcp::socket>(std::move(accepted));
  ConnectionRegistry::Entry* entry = registry_.Add([socket] { InterruptSocket(*socket); });
  asio::co_spawn(socket->get_executor(), ServeShared(socket, shared_, entry), asio::detached);
}

void Server::Impl::Shutdown() {
  {
    std::unique_lock lock(mutex_);
    shutdown_requested_ = true;
    changed_.notify_all();
    // Once accepting has ended no connection can be added behind the loop below.
    changed_.wait(lock, [this] { return phase_ != Phase::kServing; });
  }
  const Clock::time_point began = Clock::now();
  for (Clock::time_point now = began; registry_.InterruptIdle(now, began) > 0; now = Clock::now()) {
    registry_.WaitForAnEnd(NextCheck(now, began));
  }
}

Result<int> Server::Impl::WaitUntilListening() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return listening_.has_value(); });
  return *listening_;
}

void Server::Impl::SetPhase(Phase phase) {
  std::lock_guard lock(mutex_);
  phase_ = phase;
  changed_.notify_all();
}

Server::Server(std::string listen_to, Handler handler, AnswersAtOnce answers_at_once)
    : impl_(std::make_unique<Impl>(std::move(listen_to), std::move(handler),
                                   std::move(answers_at_once))) {}

Server::~Server() { impl_->Shutdown(); }

Status Server::StartThreads() { return impl_->StartThreads(); }

Status Server::ListenAndServe() { return impl_->ListenAndServe(); }

void Server::Shutdown() { impl_->Shutdown(); }

Result<int> Server::WaitUntilListening() { return impl_->WaitUntilListening(); }

}  // namespace ziphost::http
