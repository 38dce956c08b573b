/*
 * Steps through a list of pauses by a failure count that starts over after a lasting comeback.
 */
#include "base/backoff.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace orvix {

Backoff::Backoff(std::vector<std::chrono::milliseconds> pauses, std::chrono::milliseconds settled)
    : pauses_(std::move(pauses)), settled_(settled) {}

std::chrono::milliseconds Backoff::failed(Clock::time_point now) {
  if (failures_ > 0 && now - back_ >= settled_) failures_ = 0;
  size_t step = std::min(static_cast<size_t>(failures_), pauses_.size() - 1);
  ++failures_;
  // Set ahead by the pause, so that waiting it out does not count as life.
  back_ = now + pauses_[step];
  return pauses_[step];
}

}  // namespace orvix
