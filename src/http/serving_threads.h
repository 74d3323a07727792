// The server's fixed set of threads: event loops, each an io_context run by a thread of
// its own, on which connections wait, read and write; and a small pool for the work that
// would hold a loop up (reading and inflating an entry, writing an export's file, a
// program run after it), which the loops await. No pool thread waits on a client.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "sys/status.h"

namespace ziphost::http {

class ServingThreads {
 public:
  ServingThreads() = default;
  ~ServingThreads() { Stop(); }
  ServingThreads(const ServingThreads&) = delete;
  ServingThreads& operator=(const ServingThreads&) = delete;

  // Starts `loops` loop threads and `pool` pool threads. When the system refuses a thread,
  // those started are stopped and the error says why. Call once.
  Status Start(size_t loops, size_t pool);
  bool started() const { return !threads_.empty(); }

  size_t loop_count() const { return loops_.size(); }
  boost::asio::io_context& loop(size_t i) { return *loops_[i]; }
  // The loops in turn, so that connections spread over them.
  boost::asio::io_context& NextLoop();
  boost::asio::io_context& pool() { return pool_; }

  // Lets each thread end once its work is done, and joins them.
  void Stop();

 private:
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  Status Run(boost::asio::io_context& context);

  // One thread each runs them: no locks of their own.
  std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
  boost::asio::io_context pool_;
  std::vector<Guard> guards_;  // keep the threads running while there is nothing to do
  std::vector<std::thread> threads_;
  size_t next_loop_ = 0;  // on the one accepting thread that deals them
};

// The loops and pool threads for this machine: a loop for each processor the process
// may run on (a confined process would only switch between more loops).
size_t LoopsForThisMachine();
size_t PoolThreadsForThisMachine();

}  // namespace ziphost::http
