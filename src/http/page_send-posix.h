// PagePipe: the pipe through which one body's pages go to a socket, since the kernel
// moves pages to a socket only from a pipe. Opened for the body and closed after it, so
// that no thread or connection holds descriptors between replies. PageSend: one body's
// pages to a socket, as far as the socket takes them without waiting; the connection's
// loop waits for the socket between steps.
// POSIX only.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>
#include <string_view>

#include "sys/status.h"

namespace ziphost::http {

class PagePipe {
 public:
  // Room for `bytes`: a wide pipe takes a large body in a few calls instead of two for
  // every 64 KiB (an 8 MiB body then costs the server about an eighth less). The pipe
  // keeps its usual size when the user's quota of pipe pages is spent, say.
  explicit PagePipe(size_t bytes) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    read_end_ = ends[0];
    write_end_ = ends[1];
    const int wanted = static_cast<int>(std::min(bytes, kWidest));
    if (wanted > fcntl(write_end_, F_GETPIPE_SZ)) fcntl(write_end_, F_SETPIPE_SZ, wanted);
  }
  PagePipe(const PagePipe&) = delete;
  PagePipe& operator=(const PagePipe&) = delete;
  ~PagePipe() {
    if (read_end_ >= 0) close(read_end_);
    if (write_end_ >= 0) close(write_end_);
  }

  // False when no pipe was to be had (out of descriptors, say).
  bool open() const { return read_end_ >= 0; }
  int read_end() const { return read_end_; }
  int write_end() const { return write_end_; }

 private:
  static constexpr size_t kWidest = size_t{1} << 20;  // what any user may ask for

  int read_end_ = -1;
  int write_end_ = -1;
};

// While a body is the only one under way, its pages go as copies, a piece at a time: a
// lone download is paced by its client, which reads bytes the kernel has just copied into
// the socket's own buffers for about two thirds of what references to the cached pages
// cost it. Once other bodies go out too, the server's processors are the limit: the rest
// goes as references, through a pipe, and the server copies nothing.
class PageSend {
 public:
  // REQUIRES: `bytes` (in pages of their own) outlive the sending.
  PageSend(std::string_view bytes, int socket) : left_(bytes), socket_(socket) {
    under_way_.fetch_add(1, std::memory_order_relaxed);
  }
  PageSend(const PageSend&) = delete;
  PageSend& operator=(const PageSend&) = delete;
  ~PageSend() { under_way_.fetch_sub(1, std::memory_order_relaxed); }

  enum class Next {
    kDone,
    kWaitForSocket,  // the socket is full: Step again once it is writable
    kCopyTheRest,    // no pipe to be had (out of descriptors, say): rest() goes as a copy
  };
  // Moves as much as the socket takes now. Like SendMore: the reply goes on after its
  // pages (a chunked body's end at least), so the kernel may hold their last bytes back to
  // leave in one packet with what follows, and the client wakes once for them.
  Result<Next> Step();
  // What has neither been sent nor entered the pipe.
  std::string_view rest() const { return left_; }

 private:
  static constexpr size_t kPiece = size_t{64} << 10;  // a copy small enough to stay in cache

  bool Alone() const { return under_way_.load(std::memory_order_relaxed) == 1; }
  bool FillPipe();

  static inline std::atomic<int> under_way_{0};  // PageSends in the whole process

  std::optional<PagePipe> pipe_;  // opened once the body is not alone
  std::string_view left_;
  size_t in_pipe_ = 0;  // bytes in the pipe, not yet taken by the socket
  const int socket_;
};

}  // namespace ziphost::http
