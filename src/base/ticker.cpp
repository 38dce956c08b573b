/*
 * Paces a loop against a steady deadline that moves forward in whole intervals.
 */
#include "base/ticker.h"

#include <condition_variable>
#include <mutex>

namespace orvix {

bool Ticker::wait(std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_until(lock, stop, next_, [] { return false; });
  if (stop.stop_requested()) return false;
  auto now = Clock::now();
  next_ += every_;
  // With every_ 10, next_ now 20 and now 45, next_ becomes 50.
  if (next_ <= now) next_ += ((now - next_) / every_ + 1) * every_;
  return true;
}

}  // namespace orvix
