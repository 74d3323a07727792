/*
 * Passes one stop through two flags that are never reset; both sides wait on cv_, so notify_one
 * could wake the wrong waiter.
 */
#include "sys/stop_channel.h"

namespace ziphost {

void StopChannel::Send() {
  std::unique_lock lock(mu_);
  sent_ = true;
  cv_.notify_all();
  cv_.wait(lock, [this] { return taken_; });
}

void StopChannel::Receive() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return sent_; });
  taken_ = true;
  cv_.notify_all();
}

}  // namespace ziphost
