// Server: HTTP/1.0 and 1.1 over plain TCP, keep-alive and pipelining, every connection a
// coroutine on one of a fixed set of event loops; handlers that may block run on a small
// pool of threads of their own. Every request that survives parsing and path cleaning goes
// to the one handler. Shutdown is graceful and has no deadline for requests under way.
// Short of descriptors, it closes the connections that have waited longest for a request.
#pragma once

#include <memory>
#include <string>

#include "http/response_writer.h"
#include "sys/status.h"

namespace ziphost::http {

class Server {
 public:
  // `listen_to` is "host:port" exactly as formed from the options; an empty host means
  // every interface.
  // `answers_at_once` tells the requests that `handler` answers from memory, on a loop.
  Server(std::string listen_to, Handler handler, AnswersAtOnce answers_at_once = nullptr);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Starts the threads that serve: a loop for each processor, and the pool. The error
  // says why the system refused one; ListenAndServe then fails with it too. Called by
  // ListenAndServe when not called before.
  Status StartThreads();

  // Listens and serves until Shutdown. Returns why listening failed, or Ok after Shutdown.
  Status ListenAndServe();

  // Closes the listener, then closes connections as they become idle (checked every
  // 500 ms, and whenever one ends) until none is left. A connection whose request head has
  // not arrived whole (or not begun) counts as idle after a second. Requests whose head
  // arrived are awaited to their end. Thread-safe.
  void Shutdown();

  // Blocks until ListenAndServe has opened its listeners; gives the port they listen on
  // (the one the system chose when the address asked for port 0), or the listen error.
  Result<int> WaitUntilListening();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ziphost::http
