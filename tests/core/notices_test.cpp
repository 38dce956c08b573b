/*
 * Plays runs of statuses, one per tick, into a Notices and checks what it answers at each tick.
 * Small builders make the statuses, most by changing the online one, and told() flattens a run
 * into texts that a table of cases compares as a whole. Notices keeps its memory between ticks, so
 * the order inside a run decides the result. Two further tests check that the offline and
 * back-online notices share an id, and that problemWords matches the table in the page's script.
 */
#include "core/notices.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/assets.h"
#include "core/words.h"
#include "fixtures/tray_status.h"

namespace orvix {
namespace {

using Tick = std::optional<TrayStatus>;

TrayStatus online() {
  return test::runningOnline();
}

TrayStatus offline() {
  TrayStatus s = online();
  s.online = false;
  return s;
}

// Built on offline(), so online is false here too. That overlap is the point: four stopped ticks
// in a row must give "Stopped" once and never the offline notice.
TrayStatus stopped() {
  TrayStatus s = offline();
  s.state = "inactive";
  s.problems = {{"node_stopped", ""}};
  return s;
}

// Replaces the whole problem list, so a problem absent from the argument counts as gone at that
// tick. The node stays online, which keeps the offline count out of these cases.
TrayStatus withProblems(std::vector<Problem> problems) {
  TrayStatus s = online();
  s.problems = std::move(problems);
  return s;
}

// Cases that need an error or left files set them on the result, as failed and done do below.
TrayStatus withMove(std::string phase, std::string to = "/mnt/big/orvix") {
  TrayStatus s = online();
  s.move = MoveState{std::move(phase), std::move(to), "", {}};
  return s;
}

// The notices of a run of ticks, one text per tick: "" for none, else the
// title, and the body after " | " when there is one.
std::vector<std::string> told(const std::vector<Tick>& ticks) {
  // One object for the whole run, since it compares each tick with what it saw before. A fresh one
  // per call keeps the cases apart.
  Notices notices;
  std::vector<std::string> out;
  for (const auto& t : ticks) {
    auto n = notices.next(t);
    // The test for no notice comes first, as n->body may only be read when there is one. A silent
    // tick still adds an entry, so out[i] always belongs to ticks[i].
    out.push_back(!n ? "" : n->body.empty() ? n->title : n->title + " | " + n->body);
  }
  return out;
}

TEST(Notices, TellEachChangeOnceAndNothingThatWasThereAtStart) {
  const Problem disk{"disk_full", "12 GB left"};
  const Problem clock{"clock_off", ""};
  const Problem odd{"fan_noise", "loud"};
  TrayStatus failed = withMove("failed", "/mnt/usb");
  failed.move->error = "the copy differs";
  TrayStatus done = withMove("done");
  done.move->left = {"orvix.log", "config.bak"};
  struct Case {
    const char* name;
    std::vector<Tick> ticks;
    std::vector<std::string> want;
  };
  // Each want has exactly one text per tick. An empty tick neither counts as offline nor breaks
  // the count: in online, offline, none, none, offline, offline the third offline status is the
  // sixth tick, and the notice comes there.
  const Case cases[] = {
      {"problems at start",
       {withProblems({disk}), withProblems({disk}), withProblems({disk})},
       {"", "", ""}},
      {"a new problem in the page's words, once",
       {online(), withProblems({disk}), withProblems({disk}), withProblems({disk, clock})},
       {"", "Disk almost full | 12 GB left", "", "Clock off"}},
      {"a code the page does not know stands for itself",
       {online(), withProblems({odd})},
       {"", "fan_noise | loud"}},
      {"a problem that goes and comes again is new again",
       {withProblems({disk}), online(), withProblems({disk})},
       {"", "", "Disk almost full | 12 GB left"}},
      {"several changes in one tick make one notice",
       {online(), withProblems({disk, clock, odd})},
       {"",
        "Disk almost full and 2 more | Disk almost full: 12 GB left\nClock off\nfan_noise: loud"}},
      {"no helper in between is no change",
       {withProblems({disk}), std::nullopt, std::nullopt, withProblems({disk}), std::nullopt,
        withProblems({disk, clock})},
       {"", "", "", "", "", "Clock off"}},
      {"offline: told at the third tick in a row, back online after that",
       {online(), offline(), offline(), offline(), offline(), online(), online()},
       {"", "", "", "Node offline | The node has lost its link to the network.", "",
        "Node back online | The node is online in the network again.", ""}},
      {"a short time offline is no news",
       {online(), offline(), offline(), online(), offline(), online()},
       {"", "", "", "", "", ""}},
      {"offline from the start is no news",
       {offline(), offline(), offline(), offline(), online()},
       {"", "", "", "", ""}},
      {"no helper does not count as offline",
       {online(), offline(), std::nullopt, std::nullopt, offline(), offline()},
       {"", "", "", "", "", "Node offline | The node has lost its link to the network."}},
      {"a stopped node is told by its problem, not as offline",
       {online(), stopped(), stopped(), stopped(), stopped(), online()},
       {"", "Stopped", "", "", "", ""}},
      {"offline once told is not told again after a stop",
       {online(), offline(), offline(), offline(), stopped(), offline(), offline(), offline(),
        online()},
       {"", "", "", "Node offline | The node has lost its link to the network.", "Stopped", "", "",
        "", "Node back online | The node is online in the network again."}},
      {"a move that finishes or fails",
       {withMove("copy"), withMove("check"), done, done, withMove("copy", "/mnt/usb"), failed},
       {"", "",
        "Data move finished | The data is now in /mnt/big/orvix. Left in the old folder: "
        "orvix.log; config.bak",
        "", "", "Data move failed | The last move stopped: the copy differs"}},
      {"a move that ended before the start, or between ticks",
       {done, online(), withMove("done", "/mnt/other")},
       {"", "", "Data move finished | The data is now in /mnt/other."}},
      {"a finished move seen again after no helper",
       {withMove("copy"), done, std::nullopt, done},
       {"",
        "Data move finished | The data is now in /mnt/big/orvix. Left in the old folder: "
        "orvix.log; config.bak",
        "", ""}},
  };
  // Comparing whole vectors also catches a notice at the wrong tick, and the name tells which case
  // failed.
  for (const auto& c : cases) EXPECT_EQ(told(c.ticks), c.want) << c.name;
}

TEST(Notices, AnOfflineNoticeGivesWayToTheBackOnlineOne) {
  Notices notices;
  std::vector<std::string> ids;
  // Three offline ticks are the fewest that give a notice. With two, the return would be silent as
  // well and ids would stay empty.
  for (const TrayStatus& t : {online(), offline(), offline(), offline(), online()}) {
    if (auto n = notices.next(t)) ids.push_back(n->id);
  }
  // Stops here on a wrong count, because the next line reads both elements.
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], ids[1]);
}

TEST(Notices, TheProblemWordsAreThePages) {
  std::string page(assets().at("node.js"));
  auto start = page.find("const PROBLEMS = {");
  ASSERT_NE(start, std::string::npos);
  // The table runs up to the first "};" after its start, so no row may contain that pair of
  // characters.
  std::string table = page.substr(start, page.find("};", start) - start);
  std::map<std::string, std::string, std::less<>> pageWords;
  // Reads a row that stands on its own line, such as code: ["Words", "warn"], and takes code as
  // the key and Words as the value. The second string must be warn or bad.
  std::regex row(R"re(\n\s*(\w+): \["([^"]*)", "(?:warn|bad)"\],)re");
  for (std::sregex_iterator it(table.begin(), table.end(), row), end; it != end; ++it)
    pageWords[(*it)[1]] = (*it)[2];
  // Each row opens one bracket, so a row in another layout, or a code listed twice, makes the
  // count larger than the map. Without this check, a row the pattern skips could go unnoticed if
  // problemWords lacked it too.
  EXPECT_EQ(std::count(table.begin(), table.end(), '['), static_cast<long>(pageWords.size()))
      << "a row of the page's table that this test cannot read";
  EXPECT_EQ(pageWords, problemWords);
}

}  // namespace
}  // namespace orvix
