// The status loop against a helper on a real unix-domain socket, which the
// Windows tests have no way to serve under Wine.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/status_line.h"
#include "fixtures/eventually.h"
#include "fixtures/raw_helper.h"
#include "fixtures/scratch.h"

namespace orvix {
namespace {

using namespace std::chrono_literals;
using test::httpReply;
using test::RawHelper;
using test::Script;

// The lines the tray was given, as they came.
class Shown {
 public:
  // Called on the loop's thread while the test reads from its own, hence the lock. With a 20 ms
  // tick the same line comes many times over, so a repeat of the last one is dropped and the list
  // holds changes, not ticks.
  void add(const std::string& line) {
    std::lock_guard lock(mu_);
    if (lines_.empty() || lines_.back() != line) lines_.push_back(line);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Polls for about five seconds, 500 tries 10 ms apart, and looks at the newest line alone: one
  // that has since been replaced does not count.
  bool waitFor(const std::string& line) {
    for (int i = 0; i < 500; ++i) {
      auto now = lines();
      if (!now.empty() && now.back() == line) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST(StatusLoop, FollowsTheHelperFromItsFirstTickToTheEndOfLife) {
  test::Scratch dir;
  auto helper = newHelper(dir / "api.sock", nullptr);
  Shown shown;
  std::stop_source life;
  // The lambda takes no stop token, so the jthread's destructor could not end the loop by itself:
  // life has to be stopped before the join.
  std::jthread loop([&] {
    statusLoop(
        life.get_token(), [&](std::stop_token stop) { return helper->status(stop); },
        [&](const std::string& line, const std::optional<TrayStatus>&) { shown.add(line); }, 20ms);
  });
  EXPECT_TRUE(shown.waitFor("Orvix Node: no helper"));
  {
    // The fake lives for this block alone; its end is what turns the line back to "no helper".
    RawHelper fake(dir / "api.sock", [](const test::Exchange&) {
      return Script{
          httpReply(200, R"({"node":{"state":"active"},"relay":{"online":true},"updating":""})")};
    });
    EXPECT_TRUE(shown.waitFor("Orvix Node: running, online"));
  }
  // The wait above saw the running line come last, so the first "no helper" cannot satisfy this
  // one.
  EXPECT_TRUE(shown.waitFor("Orvix Node: no helper"));
  life.request_stop();
  loop.join();
  EXPECT_EQ(shown.lines(),
            (std::vector<std::string>{"Orvix Node: no helper", "Orvix Node: running, online",
                                      "Orvix Node: no helper"}));
}

TEST(StatusLoop, TheEndOfLifeEndsAStatusQuestionThatTheHelperLeavesHanging) {
  test::Scratch dir;
  RawHelper hung(dir / "api.sock", [](const test::Exchange&) { return Script{"", false, true}; });
  auto helper = newHelper(dir / "api.sock", nullptr);
  std::stop_source life;
  std::atomic<int> shown{0};
  std::jthread loop([&] {
    statusLoop(
        life.get_token(), [&](std::stop_token stop) { return helper->status(stop); },
        [&](const std::string&, const std::optional<TrayStatus>&) { ++shown; }, 15s);
  });
  // A stop sent before the loop had connected would pass without ever interrupting a question.
  EXPECT_TRUE(test::eventually([&] { return hung.connections() > 0; }));
  life.request_stop();
  loop.join();  // would wait out the client's 90 s without the stop
  // Read after the join, when no further call can raise the count.
  EXPECT_EQ(shown.load(), 0);
}

}  // namespace
}  // namespace orvix
