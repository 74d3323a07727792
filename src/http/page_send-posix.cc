/*
 * Sends a body as copies while it is the only one under way, and otherwise as page references
 * through a pipe, choosing afresh on each turn until the body is done or the socket is full.
 */
#include "http/page_send-posix.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace ziphost::http {

Result<PageSend::Next> PageSend::Step() {
  for (;;) {
    if (left_.empty() && in_pipe_ == 0) return Next::kDone;
    ssize_t moved;
    // Bytes in the pipe precede those in left_, so the pipe must drain before a copy may go.
    if (in_pipe_ == 0 && Alone()) {
      moved = send(socket_, left_.data(), std::min(left_.size(), kPiece),
                   MSG_DONTWAIT | MSG_NOSIGNAL | MSG_MORE);
      if (moved > 0) left_.remove_prefix(static_cast<size_t>(moved));
    } else {
      // The pipe is empty here, so rest() is exactly what remains unsent.
      if (in_pipe_ == 0 && !FillPipe()) return Next::kCopyTheRest;
      moved = splice(pipe_->read_end(), nullptr, socket_, nullptr, in_pipe_,
                     SPLICE_F_MORE | SPLICE_F_NONBLOCK);
      if (moved > 0) in_pipe_ -= static_cast<size_t>(moved);
    }
    if (moved > 0) continue;
    if (moved < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Next::kWaitForSocket;
    if (moved == 0) return Status::Io("write: the socket took nothing");
    if (errno != EINTR) return Status::Io(std::string("write: ") + std::strerror(errno));
  }
}

// False when no pipe is to be had (out of descriptors, say) or it takes nothing.
bool PageSend::FillPipe() {
  if (!pipe_) pipe_.emplace(left_.size());
  for (;;) {
    iovec span{const_cast<char*>(left_.data()), left_.size()};
    ssize_t taken = pipe_->open() ? vmsplice(pipe_->write_end(), &span, 1, SPLICE_F_NONBLOCK) : -1;
    if (taken < 0 && errno == EINTR) continue;
    if (taken <= 0) return false;
    left_.remove_prefix(static_cast<size_t>(taken));
    // Set, not added: Step fills only an empty pipe. Taking 1 MiB of 6 leaves 5 in left_.
    in_pipe_ = static_cast<size_t>(taken);
    return true;
  }
}

}  // namespace ziphost::http
