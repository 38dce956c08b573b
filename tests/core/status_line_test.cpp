/*
 * Checks the text made from a helper's state, and the loop that asks for a status and hands on a
 * line for it. The loop runs on the test's own thread with scripted answers, so its ticks can be
 * counted exactly and no socket is needed.
 */
#include "core/status_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvix {
namespace {

using namespace std::chrono_literals;

TEST(StatusLine, SaysWhenThereIsNoHelper) {
  EXPECT_EQ(statusLine("running, online"), "Orvix Node: running, online");
  EXPECT_EQ(statusLine(std::nullopt), "Orvix Node: no helper");
}

// Whatever the helper says, the menu label and tooltip stay a line long.
TEST(StatusLine, IsCutToEightyCharactersOfTheHelpersText) {
  auto times = [](const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string e = "\u00e9", clef = "\U0001D11E", ellipsis = "\u2026";
  // A text of 80 characters stays whole; a longer one keeps 79 and gets the ellipsis as its 80th.
  // Characters count, not bytes: 80 of the two-byte é are 160 bytes of UTF-8 and still fit. The
  // leading "a" puts the four-byte clefs off any even boundary, and 1 + 78 + 1 makes 80 again.
  const std::pair<std::string, std::string> cases[] = {
      {times("x", 80), times("x", 80)},
      {times("x", 81), times("x", 79) + ellipsis},
      {times("x", 3 << 20), times("x", 79) + ellipsis},
      {times(e, 80), times(e, 80)},
      {times(e, 81), times(e, 79) + ellipsis},
      {"a" + times(clef, 100), "a" + times(clef, 78) + ellipsis},
  };
  for (const auto& [state, cut] : cases)
    EXPECT_EQ(statusLine(state), "Orvix Node: " + cut) << state.substr(0, 40);
}

TEST(StatusLoop, ShowsEveryTicksStatusAndNothingOnceLifeHasEnded) {
  std::stop_source life;
  // What the helper says at each tick; at the last, life ends while it is asked.
  const std::vector<std::optional<std::string>> said = {std::nullopt, "running, online",
                                                        std::nullopt, "stopped"};
  size_t asked = 0;
  std::vector<std::string> lines;
  std::vector<bool> withStatus;
  statusLoop(
      life.get_token(),
      [&](std::stop_token) -> std::optional<TrayStatus> {
        auto now = said.at(asked++);
        // The count has already gone up, so this holds during the fourth question. Its answer,
        // "stopped", is still returned but must not be shown.
        if (asked == said.size()) life.request_stop();
        if (!now) return std::nullopt;
        TrayStatus s;
        s.line = *now;
        return s;
      },
      [&](const std::string& line, const std::optional<TrayStatus>& now) {
        lines.push_back(line);
        withStatus.push_back(now.has_value());
      },
      1ms);
  EXPECT_EQ(asked, said.size());
  // Four questions give three lines, the last answer being dropped.
  EXPECT_EQ(lines, (std::vector<std::string>{"Orvix Node: no helper", "Orvix Node: running, online",
                                             "Orvix Node: no helper"}));
  EXPECT_EQ(withStatus, (std::vector<bool>{false, true, false}));
}

}  // namespace
}  // namespace orvix
