/*
 * Captures what the log writes to standard error and matches its time stamp and line feed by
 * pattern.
 */
#include "base/log.h"

#include <gmock/gmock.h>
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
  // GoogleTest's own patterns on Windows know no brackets: std::regex reads the line.
  auto line = ::testing::Truly([](const std::string& err) {
    return std::regex_search(err, std::regex(R"(\d{2}:\d{2}:\d{2} no pages\n)"));
  });
  // EXPECT_EXIT runs fatal in a child process, so the test program outlives it, and hands the
  // child's standard error to the matcher.
  EXPECT_EXIT(log::fatal("no pages"), ::testing::ExitedWithCode(1), line);
}

}  // namespace
}  // namespace orvix
