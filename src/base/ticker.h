// A fixed-rate ticker for background tasks: a wait on a condition variable
// that the task's stop token ends, never a sleep.
#pragma once

#include <chrono>
#include <stop_token>

namespace orvix {

class Ticker {
 public:
  using Clock = std::chrono::steady_clock;

  // The first tick comes one interval after construction.
  explicit Ticker(Clock::duration every) : every_(every), next_(Clock::now() + every) {}

  // Waits for the next tick; false when stop was requested first. Ticks
  // missed while the caller was busy are dropped, not made up for.
  bool wait(std::stop_token stop);

 private:
  Clock::duration every_;
  Clock::time_point next_;
};

}  // namespace orvix
