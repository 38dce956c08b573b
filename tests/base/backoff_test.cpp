// The pace of bringing back something that keeps failing, on a clock the
// test moves: growing pauses, the last one kept, and a fresh start after a
// comeback that lasted.
#include "base/backoff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvix {
namespace {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

// The renderer's pace: at once, 2 s, 10 s, 60 s, then every 10 minutes;
// a page that lived 5 minutes is mended.
Backoff rendererPace() {
  return Backoff({0ms, 2s, 10s, 60s, 10min}, 5min);
}

struct PaceCase {
  const char* name;
  std::vector<ms> lived;   // how long each comeback lived before it failed again
  std::vector<ms> pauses;  // the pause each failure gave
};

void PrintTo(const PaceCase& c, std::ostream* os) {
  *os << c.name;
}

const PaceCase cases[] = {
    {"FailingAtOnceGrowsToTheLastPauseAndKeepsIt",
     {0ms, 0ms, 0ms, 0ms, 0ms, 0ms, 0ms},
     {0ms, 2s, 10s, 60s, 10min, 10min, 10min}},
    {"AComebackThatLastedStartsAnew", {0ms, 0ms, 0ms, 5min, 0ms}, {0ms, 2s, 10s, 0ms, 2s}},
    {"OneThatAlmostLastedDoesNot", {0ms, 0ms, 5min - 1ms}, {0ms, 2s, 10s}},
    // The pause itself is no life: a long one does not count as lasting.
    {"ThePauseIsNotCountedAsLife",
     {0ms, 0ms, 0ms, 0ms, 0ms, 1s},
     {0ms, 2s, 10s, 60s, 10min, 10min}},
    {"AFailureLongAfterTheFirstIsAFirstAgain", {0ms, 1h}, {0ms, 0ms}},
};

class Pace : public ::testing::TestWithParam<PaceCase> {};

TEST_P(Pace, GivesThePauseBeforeTheNextTry) {
  const PaceCase& c = GetParam();
  Backoff pace = rendererPace();
  auto now = Backoff::Clock::time_point{} + 1h;
  ms pause = 0ms;
  std::vector<ms> got;
  for (ms lived : c.lived) {
    now += pause + lived;
    got.push_back(pause = pace.failed(now));
  }
  EXPECT_EQ(got, c.pauses);
}

INSTANTIATE_TEST_SUITE_P(Cases, Pace, ::testing::ValuesIn(cases),
                         [](const auto& each) { return std::string(each.param.name); });

TEST(Pace, CountsTheFailuresSinceTheLastLastingComeback) {
  Backoff pace = rendererPace();
  auto now = Backoff::Clock::time_point{} + 1h;
  EXPECT_EQ(pace.failures(), 0);
  pace.failed(now);
  pace.failed(now += 1s);
  EXPECT_EQ(pace.failures(), 2);
  pace.failed(now += 2s + 5min);
  EXPECT_EQ(pace.failures(), 1);
}

}  // namespace
}  // namespace orvix
