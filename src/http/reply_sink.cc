#include "http/reply_sink.h"

#include <algorithm>
#include <array>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace ziphost::http {

namespace asio = boost::asio;

// The most one write hands the socket. Sockets of hundreds of downloads, each with room for
// megabytes, then take turns on their loop in slices of this: the slowest replies end about
// six times sooner than with writes of the whole rest, for the same processor time.
constexpr size_t kMostPerWrite = size_t{1} << 20;

void ReplySink::set_on_loop(bool on_loop) {
  if (!on_loop) QueueHeld();
  on_loop_ = on_loop;
}

Status ReplySink::Send(std::initializer_list<std::string_view> pieces) {
  return Queue(pieces, false);
}

Status ReplySink::SendMore(std::initializer_list<std::string_view> pieces) {
  return Queue(pieces, true);
}

// Pages always wait for Flush: the loop then sends them with the rest of the reply, queued
// behind, in the same writes.
Status ReplySink::SendPages(const SharedPages& pages) {
  if (!failed_.ok() || cut_) return failed_;
  QueueHeld();
  pending_.push_back({.bytes = {}, .pages = pages, .shared = {}});
  return failed_;
}

Status ReplySink::SendShared(std::initializer_list<std::string_view> before,
                             const SharedBytes& shared, bool more) {
  return Queue(before, more, &shared);
}

void ReplySink::Cut() {
  cut_ = true;
  held_.Clear();
  pending_.clear();
}

// Once something waits, the later bytes wait behind it, whatever the socket would take.
Status ReplySink::Queue(std::initializer_list<std::string_view> pieces, bool more,
                        const SharedBytes* shared) {
  if (!failed_.ok() || cut_) return failed_;
  if (on_loop_ && more && pending_.empty() && !held_.any() && Hold(pieces, shared)) {
    return failed_;
  }
  // Each piece, and the shared bytes it belongs to when it waits by reference.
  std::array<std::string_view, kMostPieces> given{};
  std::array<const SharedBytes*, kMostPieces> owners{};
  size_t count = 0;
  auto add = [&](std::string_view piece, const SharedBytes* owner) {
    if (!piece.empty() && count < kMostPieces) {
      owners[count] = owner;
      given[count++] = piece;
    }
  };
  add({held_.bytes.data(), held_.size}, nullptr);
  add(held_.shared.bytes, &held_.shared);
  for (std::string_view piece : pieces) add(piece, nullptr);
  if (shared) add(shared->bytes, shared);
  size_t sent = on_loop_ && pending_.empty() ? SendNow({given.data(), count}, more) : 0;
  for (size_t i = 0; i < count; ++i) {
    std::string_view piece = given[i];
    const size_t skipped = std::min(sent, piece.size());
    sent -= skipped;
    if (skipped == piece.size()) continue;
    if (owners[i]) {
      pending_.push_back(
          {.bytes = {}, .pages = {}, .shared = {owners[i]->owner, piece.substr(skipped)}});
      continue;
    }
    if (pending_.empty() || pending_.back().pages || !pending_.back().shared.bytes.empty()) {
      pending_.emplace_back();
    }
    pending_.back().bytes.append(piece.substr(skipped));
  }
  held_.Clear();
  return failed_;
}

bool ReplySink::Hold(std::initializer_list<std::string_view> pieces, const SharedBytes* shared) {
  size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  if (size > held_.bytes.size()) return false;
  for (std::string_view piece : pieces) {
    held_.size += piece.copy(held_.bytes.data() + held_.size, piece.size());
  }
  if (shared) held_.shared = *shared;
  return true;
}

void ReplySink::QueueHeld() {
  if (!held_.any()) return;
  const bool on_loop = on_loop_;
  on_loop_ = false;  // queued whole, sent by Flush
  (void)Queue({}, false);
  on_loop_ = on_loop;
}

asio::awaitable<Status> ReplySink::Flush() {
  if (cut_) {
    // Lingering for no time makes the close a reset: the client reads an error rather
    // than an end of stream that an HTTP/1.0 body would pass for its whole.
    boost::system::error_code ignored;
    socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    co_return Status::Io("the reply was cut");
  }
  QueueHeld();
  if (failed_.ok() && !pending_.empty()) failed_ = co_await WritePending();
  pending_.clear();
  co_return failed_;
}

// Every part that waits goes in one gathered write, and each write takes as much of the rest
// as the socket has room for, up to kMostPerWrite: the kernel copies it into the socket's
// own buffers, and an 8 MiB body costs a few calls, not one for every 64 KiB. The parts,
// held until the write is over, keep their bytes alive.
asio::awaitable<Status> ReplySink::WritePending() {
  std::vector<asio::const_buffer> buffers;
  buffers.reserve(pending_.size());
  size_t total = 0;
  for (const Part& part : pending_) {
    const std::string_view bytes = part.pages                   ? part.pages->bytes()
                                   : !part.shared.bytes.empty() ? part.shared.bytes
                                                                : std::string_view(part.bytes);
    buffers.push_back(asio::buffer(bytes));
    total += bytes.size();
  }
  boost::system::error_code ec;
  ClientWait wait(stall_);
  // Asked before each write: the client took some when the last one wrote anything.
  auto rest = [&wait, total](const boost::system::error_code& error, size_t written) {
    if (written > 0) wait.Moved();
    return error ? 0 : std::min(total - written, kMostPerWrite);
  };
  co_await asio::async_write(socket_, buffers, rest, asio::redirect_error(asio::use_awaitable, ec));
  co_return ec ? Status::Io("write: " + ec.message()) : Status::Ok();
}

}  // namespace ziphost::http
