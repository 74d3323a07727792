#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "http/socket_sink.h"

namespace ziphost::http {
namespace {

// The pipe through which one body's pages go to the socket: the kernel moves pages only
// from a pipe. Opened for the body and closed after it, so that the pool's threads hold
// no descriptors between replies.
class PagePipe {
 public:
  PagePipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) == 0) {
      read_end_ = ends[0];
      write_end_ = ends[1];
      usual_size_ = fcntl(write_end_, F_GETPIPE_SZ);
    }
  }
  PagePipe(const PagePipe&) = delete;
  PagePipe& operator=(const PagePipe&) = delete;
  ~PagePipe() {
    if (read_end_ >= 0) close(read_end_);
    if (write_end_ >= 0) close(write_end_);
  }

  bool open() const { return read_end_ >= 0; }
  int read_end() const { return read_end_; }
  int write_end() const { return write_end_; }

  // Room for `bytes`: a wide pipe takes a large body in a few calls instead of two for
  // every 64 KiB (an 8 MiB body then costs the server about an eighth less). The pipe
  // keeps its size when the user's quota of pipe pages is spent, say.
  void Widen(size_t bytes) {
    const int wanted = static_cast<int>(std::min(bytes, kWidest));
    if (open() && wanted > usual_size_) fcntl(write_end_, F_SETPIPE_SZ, wanted);
  }

 private:
  static constexpr size_t kWidest = size_t{1} << 20;  // what any user may ask for

  int read_end_ = -1;
  int write_end_ = -1;
  int usual_size_ = 0;
};

Status WriteError() { return Status::Io(std::string("write: ") + std::strerror(errno)); }

// A socket left non-blocking: wait until it takes more.
Status AwaitWritable(int socket) {
  pollfd writable{.fd = socket, .events = POLLOUT, .revents = 0};
  if (poll(&writable, 1, -1) < 0 && errno != EINTR) return WriteError();
  return Status::Ok();
}

// Moves all `size` bytes in the pipe to the socket. Like SendMore: the reply goes on after
// its pages (a chunked body's end at least), so the kernel may hold their last bytes back
// to leave in one packet with what follows, and the client wakes once for them.
Status Drain(PagePipe& pipe, int socket, size_t size) {
  while (size > 0) {
    ssize_t moved = splice(pipe.read_end(), nullptr, socket, nullptr, size, SPLICE_F_MORE);
    if (moved < 0 && errno == EINTR) continue;
    if (moved < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (Status ready = AwaitWritable(socket); !ready.ok()) return ready;
      continue;
    }
    if (moved <= 0) return moved < 0 ? WriteError() : Status::Io("write: the socket took nothing");
    size -= static_cast<size_t>(moved);
  }
  return Status::Ok();
}

}  // namespace

// The socket takes references to the pages instead of a copy of the body: the server
// copies nothing, and a slow client costs no buffer of ours.
Status SocketSink::SendPages(const PageBuffer& pages) {
  PagePipe pipe;
  std::string_view left = pages.bytes();
  pipe.Widen(left.size());
  while (!left.empty()) {
    iovec span{const_cast<char*>(left.data()), left.size()};
    ssize_t taken = pipe.open() ? vmsplice(pipe.write_end(), &span, 1, 0) : -1;
    if (taken < 0 && errno == EINTR) continue;
    // No pipe to be had (out of descriptors, say): the rest goes as a copy.
    if (taken <= 0) return SendMore({left});
    left.remove_prefix(static_cast<size_t>(taken));
    Status moved = Drain(pipe, socket_.native_handle(), static_cast<size_t>(taken));
    if (!moved.ok()) return moved;
  }
  return Status::Ok();
}

}  // namespace ziphost::http
