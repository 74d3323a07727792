#include "http/serving_threads.h"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <string>
#include <system_error>

#include "sys/processors.h"

namespace ziphost::http {

namespace asio = boost::asio;

Status ServingThreads::Start(size_t loops, size_t pool) {
  // A context of its own for each loop, run by one thread, rather than one context run by
  // all: a connection's reads and replies then stay on one thread, with no handing over
  // between threads (256 clients on 7 processors: about twice the requests a second).
  for (size_t i = 0; i < loops; ++i) loops_.push_back(std::make_unique<asio::io_context>(1));
  for (auto& loop : loops_) {
    // A timer makes the loop open the descriptors it waits with now, not with its first
    // connection: what the server holds is the same from the start on, and counted in
    // before a shortage of descriptors comes.
    asio::steady_timer(*loop).cancel();
    if (Status started = Run(*loop); !started.ok()) return started;
  }
  for (size_t i = 0; i < pool; ++i) {
    if (Status started = Run(pool_); !started.ok()) return started;
  }
  return Status::Ok();
}

Status ServingThreads::Run(asio::io_context& context) {
  guards_.push_back(asio::make_work_guard(context));
  try {
    threads_.emplace_back([&context] { context.run(); });
  } catch (const std::system_error& e) {
    Stop();
    return Status::Io(std::string("thread: ") + e.what());
  }
  return Status::Ok();
}

asio::io_context& ServingThreads::NextLoop() {
  next_loop_ = (next_loop_ + 1) % loops_.size();
  return *loops_[next_loop_];
}

void ServingThreads::Stop() {
  for (Guard& guard : guards_) guard.reset();
  for (std::thread& thread : threads_) thread.join();
  guards_.clear();
  threads_.clear();
}

size_t LoopsForThisMachine() { return ProcessorsForThisProcess(); }

// A pool thread is held while the disk or a program keeps it: an entry's first read, a
// piece of an entry too large to keep, an export's file and its program. Two for each
// loop, so that a few slow programs after exports leave the disk reads of everyone else
// room.
size_t PoolThreadsForThisMachine() { return std::max<size_t>(8, 2 * LoopsForThisMachine()); }

}  // namespace ziphost::http
