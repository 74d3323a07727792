#include "http/stall_timer.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <utility>

namespace ziphost::http {

namespace asio = boost::asio;

// Shared with the timer's handler, which holds it weakly: a handler that runs after the
// connection has ended finds nothing to cut.
struct StallTimer::State {
  State(asio::any_io_executor loop, Clock::duration limit, std::function<void()> on_stall)
      : timer(std::move(loop)), limit(limit), on_stall(std::move(on_stall)) {}

  static void Watch(const std::shared_ptr<State>& state) {
    state->watching = true;
    Arm(state);
  }
  // Sets the timer for the wait under way, unless it is set or there is nothing to watch.
  static void Arm(const std::shared_ptr<State>& state);
  void Fired(const std::shared_ptr<State>& self);

  asio::steady_timer timer;
  const Clock::duration limit;
  const std::function<void()> on_stall;
  Clock::time_point since;  // when the wait under way began, or the client last moved
  bool waiting = false;     // a wait on the client is under way
  bool watching = false;    // the stop has begun
  bool armed = false;       // the timer is set
  bool stalled = false;     // on_stall has been called
};

void StallTimer::State::Arm(const std::shared_ptr<State>& state) {
  if (state->armed || !state->watching || !state->waiting || state->stalled) return;
  state->armed = true;
  state->timer.expires_at(state->since + state->limit);
  state->timer.async_wait([weak = std::weak_ptr(state)](boost::system::error_code ec) {
    if (auto self = weak.lock(); self && !ec) self->Fired(self);
  });
}

// The client may have moved since the timer was set: then it is set again from then.
void StallTimer::State::Fired(const std::shared_ptr<State>& self) {
  armed = false;
  if (!waiting) return;
  if (Clock::now() - since < limit) return Arm(self);
  stalled = true;
  on_stall();
}

StallTimer::StallTimer(asio::any_io_executor loop, Clock::duration limit,
                       std::function<void()> on_stall)
    : state_(std::make_shared<State>(std::move(loop), limit, std::move(on_stall))) {}

void StallTimer::Watch() { State::Watch(state_); }

std::function<void()> StallTimer::WatchFromAnyThread() const {
  return [weak = std::weak_ptr(state_), loop = state_->timer.get_executor()] {
    asio::post(loop, [weak] {
      if (auto state = weak.lock()) State::Watch(state);
    });
  };
}

bool StallTimer::stalled() const { return state_->stalled; }

ClientWait::ClientWait(StallTimer* timer) : timer_(timer) {
  if (!timer_) return;
  timer_->state_->waiting = true;
  timer_->state_->since = StallTimer::Clock::now();
  StallTimer::State::Arm(timer_->state_);
}

ClientWait::~ClientWait() {
  if (timer_) timer_->state_->waiting = false;
}

void ClientWait::Moved() {
  if (timer_) timer_->state_->since = StallTimer::Clock::now();
}

}  // namespace ziphost::http
