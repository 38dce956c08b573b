// The moment a wait gives up, for the loops that wait on the system.
#pragma once

#include <chrono>

namespace orvix {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // One that never comes.
  Deadline() = default;
  // span from now.
  static Deadline in(Clock::duration span) { return Deadline(Clock::now() + span); }

  bool never() const { return at_ == Clock::time_point::max(); }
  bool passed() const { return left().count() <= 0; }
  // What is left in whole milliseconds, rounded up so that a wait that long
  // finds the deadline passed; zero or less once it has.
  std::chrono::milliseconds left() const {
    if (never()) return std::chrono::milliseconds::max();
    return std::chrono::ceil<std::chrono::milliseconds>(at_ - Clock::now());
  }

 private:
  explicit Deadline(Clock::time_point at) : at_(at) {}

  Clock::time_point at_ = Clock::time_point::max();
};

}  // namespace orvix
