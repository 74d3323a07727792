// Server: HTTP/1.0 and 1.1 over plain TCP, one thread per connection, blocking I/O,
// keep-alive and pipelining. Every request that survives parsing and path cleaning goes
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
  Server(std::string listen_to, Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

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
