/*
 * Checks what Reach answers when the desktop says whether it shows a tray, and when a close
 * happens. Each story builds one Reach from the marks already kept and the hidden flag, then plays
 * its steps in order and compares the notice, its mark and whether a log line came. Reach
 * remembers earlier events, so the same step can give different answers: a close before the
 * desktop's first word is silent, and that word then brings the notice. A second test compares the
 * texts themselves.
 */
#include "core/reach.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvix {
namespace {

// One event and what comes of it: the notice's id ("" for none), the mark it
// keeps, and whether the log has a line.
struct Step {
  std::function<Said(Reach&)> event;
  const char* notice;
  // Compared only when the step gives a notice; in a silent step the value has no effect.
  Told mark;
  bool logged;
};

// The flag is captured by value, since the step runs long after this call has returned.
Step desktop(bool tray, const char* notice, Told mark, bool logged) {
  return {[tray](Reach& r) { return r.desktop(tray); }, notice, mark, logged};
}
// Takes no logged argument: a close must never write a log line.
Step closed(const char* notice, Told mark) {
  return {[](Reach& r) { return r.closed(); }, notice, mark, false};
}

struct Story {
  const char* name;
  // The two marks say which notice was given before this Reach was made. They are separate, so a
  // user told of the tray can still be told of the background once.
  bool trayTold;
  bool backgroundTold;
  bool hidden;
  std::vector<Step> steps;
};

TEST(Reach, TellsEachUserOnceWhatHoldsOnTheirDesktop) {
  const Told tray = Told::tray, bg = Told::background;
  // The story where the host goes and comes shows the log rule: the first word "tray" is silent,
  // its loss logs, the same word again does not, and its return logs. The two closes between tell
  // of the background and then of the tray, each form having its own mark.
  const Story stories[] = {
      {"a tray: the first close tells of the tray, once",
       false,
       false,
       false,
       {desktop(true, "", tray, false), closed("tray", tray), closed("", tray)}},
      {"no tray: the first close tells of the background, once",
       false,
       false,
       false,
       {desktop(false, "", tray, true), closed("background", bg), closed("", bg)}},
      {"told of the tray, then no tray: told of the background",
       true,
       false,
       false,
       {desktop(false, "", tray, true), closed("background", bg)}},
      {"told both: nothing more",
       true,
       true,
       true,
       {desktop(false, "", tray, true), closed("", bg), desktop(true, "", tray, true),
        closed("", tray)}},
      {"started hidden without a tray: told at once, and not again at the close",
       false,
       false,
       true,
       {desktop(false, "background", bg, true), closed("", bg)}},
      {"started hidden with a tray: nothing until the close",
       false,
       false,
       true,
       {desktop(true, "", tray, false), closed("tray", tray)}},
      {"the host goes and comes: a line each time, and the close tells of the form then",
       false,
       false,
       false,
       {desktop(true, "", tray, false), desktop(false, "", tray, true),
        desktop(false, "", tray, false), closed("background", bg), desktop(true, "", tray, true),
        closed("tray", tray)}},
      {"a tray that goes away while hidden tells the log only",
       false,
       false,
       true,
       {desktop(true, "", tray, false), desktop(false, "", tray, true)}},
      {"a close before the desktop's first word waits for it",
       false,
       false,
       false,
       {closed("", tray), desktop(false, "background", bg, true), closed("", bg)}},
      {"the same, on a desktop with a tray",
       false,
       false,
       false,
       {closed("", tray), desktop(true, "tray", tray, false)}},
  };
  for (const auto& story : stories) {
    SCOPED_TRACE(story.name);
    // A new object for each story, so that no mark or tray state carries over.
    Reach reach(story.trayTold, story.backgroundTold, story.hidden);
    int at = 0;
    for (const auto& step : story.steps) {
      // Steps are numbered from 0 in the failure text, matching their place in the list.
      SCOPED_TRACE("step " + std::to_string(at++));
      Said said = step.event(reach);
      EXPECT_EQ(said.notice ? said.notice->id : "", step.notice);
      if (said.notice) {
        EXPECT_EQ(said.mark, step.mark);
      }
      EXPECT_EQ(said.log.has_value(), step.logged) << said.log.value_or("");
    }
  }
}

TEST(Reach, TheNoticesSayWhereOpenAndQuitAreOnThisDesktop) {
  Reach withTray(false, false, false);
  // The desktop's word has to come first; a close before it would only be remembered and give no
  // notice.
  withTray.desktop(true);
  auto told = withTray.closed().notice;
  ASSERT_TRUE(told);
  EXPECT_EQ(told->title, trayNoticeTitle);
  EXPECT_EQ(told->body, trayNoticeBody);

  Reach without(false, false, false);
  auto line = without.desktop(false).log;
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "tray: this desktop shows no tray icon; Orvix Node runs in the background");
  told = without.closed().notice;
  ASSERT_TRUE(told);
  EXPECT_EQ(told->title, backgroundNoticeTitle);
  EXPECT_EQ(told->body, backgroundNoticeBody);
  // Without a tray icon the text itself has to say how to open the app again and how to quit it.
  EXPECT_NE(told->body.find("from your applications"), std::string::npos);
  EXPECT_NE(told->body.find("Quit"), std::string::npos);
  EXPECT_EQ(told->body.find("tray icon"), std::string::npos) << "there is none to point to";

  Reach hidden(false, false, true);
  // Started hidden, there may be no close to wait for, so the desktop's first word brings the
  // notice, with a title and body of its own.
  told = hidden.desktop(false).notice;
  ASSERT_TRUE(told);
  EXPECT_EQ(told->title, hiddenNoticeTitle);
  EXPECT_EQ(told->body, hiddenNoticeBody);
  // The log words depend on what came before: a first word of no tray reads "shows no tray icon",
  // while a loss after the icon was there reads "no longer shows".
  EXPECT_EQ(*hidden.desktop(true).log, "tray: the desktop shows the tray icon again");
  EXPECT_EQ(*hidden.desktop(false).log,
            "tray: the desktop no longer shows the tray icon; Orvix Node runs in the background");
}

}  // namespace
}  // namespace orvix
