#include "http/serving_threads.h"

#include <boost/asio/steady_timer.hpp>
#include <string>
#include <system_error>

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

// A pool thread waits for its client for as long as a large entry's download lasts:
// enough of them that many such downloads go on at once and leave room for the disk
// reads of everyone else (256 clients of an 8 MiB entry on 8 processors: 1.5 times the
// requests a second of a pool of 16).
size_t PoolThreadsForThisMachine() { return 8 * LoopsForThisMachine(); }

}  // namespace ziphost::http
