/*
 * Checks that a logged line reaches standard error with date and time in front and one line feed
 * behind, and that the fatal call also ends the process with status 1.
 */
#include "log.h"

#include <gtest/gtest.h>

#include <regex>

namespace orvix {
namespace {

TEST(Log, LinesBeginWithTheLocalDateAndTime) {
  ::testing::internal::CaptureStderr();
  log::print("window size: no config folder");
  std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} window size: no config folder\n)")))
      << line;
}

TEST(Log, FatalEndsTheProcessWithStatusOne) {
  EXPECT_EXIT(log::fatal("no pages"), ::testing::ExitedWithCode(1),
              "[0-9][0-9]:[0-9][0-9]:[0-9][0-9] no pages");
}

}  // namespace
}  // namespace orvix
