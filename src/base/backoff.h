// The pace at which something that keeps failing is brought back: the first
// time at once, then after growing pauses, and at the last pause from then on,
// so that a fault that no retry mends costs little; once a comeback has lived
// long enough, the next failure is a first again. Not thread-safe: one owner.
#pragma once

#include <chrono>
#include <vector>

namespace orvix {

class Backoff {
 public:
  using Clock = std::chrono::steady_clock;

  // pauses: the pause before each try after a failure, the last repeated
  // (not empty); settled: how long a comeback must last to count as mended.
  Backoff(std::vector<std::chrono::milliseconds> pauses, std::chrono::milliseconds settled);

  // A failure at now: the pause before the next try, which is then taken as
  // made, its life counted from the end of the pause.
  std::chrono::milliseconds failed(Clock::time_point now);
  // Failures since the last comeback that lasted.
  int failures() const { return failures_; }

 private:
  std::vector<std::chrono::milliseconds> pauses_;
  std::chrono::milliseconds settled_;
  int failures_ = 0;
  Clock::time_point back_{};
};

}  // namespace orvix
