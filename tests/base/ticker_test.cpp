/*
 * Checks that wait returns true for a tick and false once a stop is requested, even when that
 * comes 50 ms into a wait of one hour.
 */
#include "base/ticker.h"

#include <gtest/gtest.h>

#include <thread>

namespace orvix {
namespace {

using namespace std::chrono_literals;

TEST(Ticker, TicksUntilStopAndEndsAWaitAtOnceOnStop) {
  std::stop_source stop;
  Ticker ticker(10ms);
  EXPECT_TRUE(ticker.wait(stop.get_token()));
  EXPECT_TRUE(ticker.wait(stop.get_token()));

  Ticker slow(std::chrono::hours(1));
  std::jthread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  EXPECT_FALSE(slow.wait(stop.get_token()));
  EXPECT_FALSE(ticker.wait(stop.get_token()));
}

}  // namespace
}  // namespace orvix
