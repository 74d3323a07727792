#include "http/serving_threads.h"

#include <algorithm>
#include <string>
#include <system_error>

namespace ziphost::http {

namespace asio = boost::asio;

Status ServingThreads::Start(size_t loops, size_t pool) {
  for (size_t i = 0; i < loops; ++i) loops_.push_back(std::make_unique<asio::io_context>(1));
  for (auto& loop : loops_) {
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

size_t LoopsForThisMachine() { return std::max(1u, std::thread::hardware_concurrency()); }

// A pool thread may wait for a slow client for as long as its download lasts: enough
// of them that a few such clients leave room for the disk reads of everyone else.
size_t PoolThreadsForThisMachine() { return std::max<size_t>(8, 2 * LoopsForThisMachine()); }

}  // namespace ziphost::http
