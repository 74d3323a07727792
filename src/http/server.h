// Server: HTTP/1.0 and 1.1 over plain TCP, keep-alive and pipelining, every connection a
// coroutine on one of a fixed set of event loops, which alone read and write its socket;
// a small pool of threads reads the disk, inflates and runs what the handler must wait
// for. Every request that survives parsing and path cleaning goes to the one handler.
// Shutdown is graceful: requests under way are awaited while their clients move. Short of
// descriptors, it closes the connections that have waited longest for a request.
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
  ~Server();  // shuts down first
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Starts the loops and the pool, opens the listeners and begins to serve; returns at
  // once. Gives the port listened on (the system's choice when the address asked for port
  // 0), or why not: a thread the system refused (then `refused_thread` is set), or the
  // listen's error. Call once.
  Result<int> Start(bool* refused_thread = nullptr);

  // Closes the listeners and the connections waiting between requests at once; one whose
  // request head has not arrived whole (or not begun) after a second. Requests whose head
  // arrived are awaited to their end, and their connections close then; one whose client
  // has taken or sent nothing for ConnectionRegistry::kStalledRequest while the connection
  // waits on it is closed, and how many were is logged. Returns once no connection is left;
  // a later call returns at once. Thread-safe.
  void Shutdown();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ziphost::http
