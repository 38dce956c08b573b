#include "app/dashboard.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <sstream>
#include <thread>

#include "base/assets.h"
#include "core/helper_client.h"
#include "core/history.h"
#include "core/reach.h"
#include "core/settings.h"
#include "core/tray_look.h"
#include "fixtures/desktop.h"
#include "fixtures/places.h"
#include "fixtures/raw_helper.h"
#include "fixtures/scratch.h"

namespace orvix {
namespace {

using namespace std::chrono_literals;
using test::httpReply;
using test::RawHelper;
using test::Script;

TEST(Dashboard, OnlyTheDigitOneStartsTheWindowHidden) {
  struct Case {
    const char* value;
    bool hidden;
  };
  const Case cases[] = {{"1", true},   {nullptr, false}, {"", false},   {"0", false},
                        {"01", false}, {" 1", false},    {"1 ", false}, {"yes", false}};
  for (const auto& c : cases)
    EXPECT_EQ(startHidden(c.value), c.hidden) << (c.value ? c.value : "unset");
}

}  // namespace
}  // namespace orvix

// ---- the dashboard app on a desktop ----

namespace orvix {
namespace {

using test::Child;
using test::Desktop;
using test::eventually;

std::string built(const std::string& name) {
  return std::string(test::buildDir) + "/" + name;
}

// The actions of the desktop entry the package installs, as a launcher reads
// them: each one's name and the arguments its Exec gives the program.
std::map<std::string, std::vector<std::string>> desktopActions() {
  std::ifstream in(std::string(test::sourceDir) + "/packaging/org.orvix.Node.desktop");
  std::map<std::string, std::vector<std::string>> actions;
  std::string action;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("[Desktop Action ")) action = line.substr(16, line.size() - 17);
    if (action.empty() || !line.starts_with("Exec=")) continue;
    std::istringstream words(line.substr(5));
    std::string program;
    words >> program;
    EXPECT_EQ(program, "orvix-node") << line;
    auto& args = actions[action];
    for (std::string w; words >> w;) args.push_back(w);
  }
  return actions;
}

class DashboardApp : public ::testing::Test {
 protected:
  void serveHelper(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"serve", sock};
    args.insert(args.end(), more.begin(), more.end());
    sim = desk.start("sim", built("orvix-helper-sim"), args);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(sock); }));
  }
  // Sends the simulated helper a request; its status, 0 when it did not answer.
  int tellHelper(const std::string& method, const std::string& path, const std::string& body = "") {
    HelperClient client(sock);
    http::StringBody sent(body);
    auto out = client.send(
        method, path, &sent, {}, [](int, std::string_view) { return true; }, 1 << 16);
    return out.answered ? out.status : 0;
  }
  // The dashboard with a status tick of its own, started as startApp does.
  std::unique_ptr<Child> startPaced(std::chrono::milliseconds tick,
                                    const std::vector<std::string>& env = {}) {
    std::vector<std::string> all{"ORVIX_HELPER_SOCK=" + sock};
    all.insert(all.end(), env.begin(), env.end());
    return desk.start("app", built("orvix-paced-dashboard"), {std::to_string(tick.count())}, all);
  }
  std::unique_ptr<Child> startApp(const std::vector<std::string>& env = {},
                                  const std::string& name = "app",
                                  const std::vector<std::string>& args = {}) {
    std::vector<std::string> all{"ORVIX_HELPER_SOCK=" + sock};
    all.insert(all.end(), env.begin(), env.end());
    return desk.start(name, built("orvix-node"), args, all);
  }
  // Runs the program with args, as a launcher's action or a user's command
  // does, to its end; its exit status, none when it runs on.
  std::optional<int> order(const std::vector<std::string>& args, const std::string& name) {
    return startApp({}, name, args)->wait(30s);
  }
  // Closes the one window as a window manager's close button does.
  ::testing::AssertionResult close() {
    std::vector<std::string> ids;
    if (!eventually([&] { return (ids = desk.windows("Orvix Node")).size() == 1; }))
      return ::testing::AssertionFailure() << ids.size() << " windows";
    desk.run(built("orvix-desktop-probe"), {"close", ids[0]});
    if (!windowShown(false)) return ::testing::AssertionFailure() << "not hidden";
    return ::testing::AssertionSuccess();
  }
  // Whether the program's log comes to hold text, count times.
  static bool logged(const Child& app, const std::string& text, size_t count = 1) {
    return eventually([&] { return occurrences(test::Scratch::read(app.log()), text) == count; },
                      20s);
  }
  static size_t occurrences(const std::string& log, const std::string& text) {
    size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  ::testing::AssertionResult pageShows(const Child& app, const std::string& text) {
    return desk.shows(app.pid(), text, app.log());
  }
  bool windowShown(bool shown) {
    return eventually([&] { return desk.windows("Orvix Node").empty() != shown; });
  }
  // Whether the tray's one item shows look now.
  static bool iconShows(test::Tray& tray, Look look) {
    std::string file = tray.icon();
    return !file.empty() && test::Scratch::read(file) == assets().at(std::string(lookImage(look)));
  }

  Desktop desk;
  std::string sock = desk.dir() / "api.sock";
  std::unique_ptr<Child> sim;
};

TEST_F(DashboardApp, ShowsTheDashboardAndOnlyHidesWhenClosed) {
  serveHelper();
  auto app = startApp();
  ASSERT_TRUE(pageShows(*app, "heading\tUPTIME"));
  EXPECT_TRUE(pageShows(*app, "STORED"));
  EXPECT_TRUE(pageShows(*app, "push button\tOverview"));
  ASSERT_TRUE(windowShown(true));
  std::this_thread::sleep_for(2s);  // the first paint, for the picture
  desk.shot("dashboard-window");

  auto ids = desk.windows("Orvix Node");
  ASSERT_EQ(ids.size(), 1u);
  desk.run(built("orvix-desktop-probe"), {"close", ids[0]});
  EXPECT_TRUE(windowShown(false));
  EXPECT_FALSE(app->wait(1s)) << "closing the window ended the app";

  auto second = startApp({}, "second");
  EXPECT_EQ(second->wait(30s), 0);
  EXPECT_TRUE(windowShown(true));
  EXPECT_FALSE(app->wait(0ms));
}

// Closing only hides the window: the first time, the user is told where the
// app went, and never again, not even after a new start.
TEST_F(DashboardApp, TheFirstCloseTellsOnceThatTheAppKeepsRunningInTheTray) {
  desk.panel();
  desk.notifications();
  test::Notifications seen(desk);
  test::Tray tray(desk);
  std::string file = desk.dir() / "config/orvix-node/settings.json";

  auto app = startApp();
  ASSERT_TRUE(eventually([&] { return tray.items().size() == 1; }));
  ASSERT_TRUE(close());
  ASSERT_TRUE(eventually([&] { return !seen.sent().empty(); }));
  auto told = seen.sent();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].title, trayNoticeTitle);
  EXPECT_EQ(told[0].body, trayNoticeBody);
  EXPECT_EQ(told[0].app, "Orvix Node");
  EXPECT_TRUE(eventually([&] { return trayNoticeShown(file); })) << test::Scratch::read(file);
  std::this_thread::sleep_for(1s);  // the notification is drawn
  desk.shot("tray-notice");

  // Brought up by a second start and closed again: no word.
  auto second = startApp({}, "second");
  EXPECT_EQ(second->wait(30s), 0);
  ASSERT_TRUE(close());
  // And none after a new start of the app.
  app.reset();
  app = startApp();
  ASSERT_TRUE(close());
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(seen.sent().size(), 1u);
  EXPECT_TRUE(trayNoticeShown(file));
  EXPECT_EQ(occurrences(test::Scratch::read(app->log()), "tray: "), 0u)
      << "the expected form was logged as a change";
}

// On a desktop with no status notifier watcher at all (a stock GNOME), the
// app can still be found, opened and quit by the routes it tells of.
TEST_F(DashboardApp, WithoutATrayTheAppTellsHowToReachItAndOpensAndQuitsFromTheLauncher) {
  desk.notifications();
  test::Notifications seen(desk);
  std::string file = desk.dir() / "config/orvix-node/settings.json";
  serveHelper();
  auto app = startApp();
  ASSERT_TRUE(pageShows(*app, "heading\tUPTIME"));
  EXPECT_TRUE(logged(*app,
                     " tray: this desktop shows no tray icon; Orvix Node runs in the "
                     "background\n"));

  ASSERT_TRUE(close());
  ASSERT_TRUE(eventually([&] { return !seen.sent().empty(); }));
  auto told = seen.sent();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].title, backgroundNoticeTitle);
  EXPECT_EQ(told[0].body, backgroundNoticeBody);
  EXPECT_TRUE(eventually([&] { return backgroundNoticeShown(file); })) << test::Scratch::read(file);
  EXPECT_FALSE(trayNoticeShown(file));
  std::this_thread::sleep_for(1s);  // the notification is drawn
  desk.shot("background-notice");

  // The desktop entry's actions, as a launcher runs them.
  EXPECT_TRUE(desk.run("desktop-file-validate",
                       {std::string(test::sourceDir) + "/packaging/org.orvix.Node.desktop"}));
  auto actions = desktopActions();
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(order(actions["Open"], "open"), 0);
  EXPECT_TRUE(windowShown(true));
  ASSERT_TRUE(close());
  EXPECT_EQ(order(actions["Quit"], "quit"), 0);
  EXPECT_EQ(app->wait(30s), 0);
  ASSERT_TRUE(eventually([&] { return !desk.owns("org.orvix.Node"); }));
  EXPECT_EQ(seen.sent().size(), 1u) << "told again";

  // With none running a quit starts nothing, and an open starts the app.
  EXPECT_EQ(order({"--quit"}, "quit-none"), 0);
  EXPECT_FALSE(desk.owns("org.orvix.Node"));
  EXPECT_TRUE(desk.windows("Orvix Node").empty());
  auto opened = startApp({}, "opened", {"--open"});
  EXPECT_TRUE(windowShown(true));
  EXPECT_EQ(order({"--quit"}, "quit-opened"), 0);
  EXPECT_EQ(opened->wait(30s), 0);
}

// A watcher with no host (GNOME with an extension that is off): the log-in
// start, hidden, tells once that the app runs in the background; a host that
// registers later is followed.
TEST_F(DashboardApp, AHiddenStartWithoutATrayHostTellsOnceThatTheAppRuns) {
  desk.notifications();
  test::Notifications seen(desk);
  test::Watcher watcher(desk, false);
  std::string file = desk.dir() / "config/orvix-node/settings.json";
  auto app = startApp({"ORVIX_GUI_HIDDEN=1"});
  ASSERT_TRUE(eventually([&] { return !seen.sent().empty(); }));
  auto told = seen.sent();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].title, hiddenNoticeTitle);
  EXPECT_EQ(told[0].body, hiddenNoticeBody);
  EXPECT_TRUE(logged(*app, " tray: this desktop shows no tray icon;"));
  EXPECT_TRUE(desk.windows("Orvix Node").empty());
  EXPECT_TRUE(eventually([&] { return backgroundNoticeShown(file); }));
  std::this_thread::sleep_for(1s);  // the notification is drawn
  desk.shot("hidden-notice");

  watcher.set(true);
  EXPECT_TRUE(logged(*app, " tray: the desktop shows the tray icon again\n"));
  watcher.set(false);
  EXPECT_TRUE(logged(*app, " tray: the desktop no longer shows the tray icon;"));

  // Told once per user: not at the next log-in.
  EXPECT_EQ(order({"--quit"}, "quit"), 0);
  EXPECT_EQ(app->wait(30s), 0);
  app = startApp({"ORVIX_GUI_HIDDEN=1"}, "again");
  ASSERT_TRUE(logged(*app, " tray: this desktop shows no tray icon;"));
  std::this_thread::sleep_for(1s);  // a notice would be sent by now
  EXPECT_EQ(seen.sent().size(), 1u);
}

// The panel starts after the app (a session still coming up, a panel
// restarted): the icon appears; the panel goes: the app is in the background.
TEST_F(DashboardApp, TheTrayFollowsAHostThatComesLaterAndGoesAway) {
  desk.notifications();
  test::Notifications seen(desk);
  test::Tray tray(desk);
  serveHelper();
  auto app = startApp();
  ASSERT_TRUE(logged(*app, " tray: this desktop shows no tray icon;"));

  desk.panel();
  ASSERT_TRUE(eventually([&] { return tray.items().size() == 1; })) << app->log();
  EXPECT_TRUE(eventually([&] { return tray.title() == "Orvix Node: running, online"; }));
  EXPECT_TRUE(logged(*app, " tray: the desktop shows the tray icon again\n"));
  ASSERT_TRUE(close());
  ASSERT_TRUE(eventually([&] { return !seen.sent().empty(); }));
  EXPECT_EQ(seen.sent()[0].body, trayNoticeBody);
  std::this_thread::sleep_for(1s);  // the panel draws the icon, the notification is drawn
  desk.shot("tray-late-host");

  desk.endPanel();
  EXPECT_TRUE(logged(*app, " tray: the desktop no longer shows the tray icon;"));
  EXPECT_EQ(order({"--open"}, "open"), 0);
  ASSERT_TRUE(close());
  ASSERT_TRUE(eventually([&] { return seen.sent().size() == 2; }));
  EXPECT_EQ(seen.sent()[1].body, backgroundNoticeBody);
  EXPECT_EQ(order({"--quit"}, "quit"), 0);
  EXPECT_EQ(app->wait(30s), 0);
}

TEST_F(DashboardApp, ASizeTheUserGivesIsKeptAndStopsThePagesFit) {
  serveHelper({"--state", "problems"});  // a long overview
  std::string file = desk.dir() / "config/orvix-node/settings.json";
  const std::string kept = R"({"date":"eu","width":500,"height":530})";
  std::string id;
  auto geometry = [&] {
    auto out = desk.run("xdotool", {"getwindowgeometry", id}).value_or("");
    auto at = out.find("Geometry: ");
    return at == std::string::npos ? out : out.substr(at + 10, out.find('\n', at) - at - 10);
  };
  auto opened = [&](Child& app) {
    if (!pageShows(app, "heading\tUPTIME") || !windowShown(true)) return false;
    auto ids = desk.windows("Orvix Node");
    if (ids.size() != 1) return false;
    id = ids[0];
    return true;
  };

  auto app = startApp();
  ASSERT_TRUE(opened(*app));
  // The overview overflows the first size, and the page's fit grows the window.
  EXPECT_TRUE(eventually([&] { return geometry() != "480x565"; }, 20s)) << geometry();

  // As a window manager resizes it, to a size that the overview overflows too.
  desk.run("xdotool", {"windowsize", id, "500", "530"});
  EXPECT_TRUE(eventually([&] { return test::Scratch::read(file) == kept; }, 20s))
      << test::Scratch::read(file);

  app.reset();
  ASSERT_TRUE(windowShown(false));
  app = startApp();
  ASSERT_TRUE(opened(*app));
  std::this_thread::sleep_for(2s);  // a fit would have grown the window by now
  EXPECT_EQ(geometry(), "500x530");
  EXPECT_EQ(test::Scratch::read(file), kept);
  desk.shot("window-size-kept");
}

TEST_F(DashboardApp, ASecondStartSaysSoWhenTheRunningOneDoesNotAnswer) {
  auto app = startApp({"ORVIX_GUI_HIDDEN=1"});
  ASSERT_TRUE(eventually([&] { return desk.owns("org.orvix.Node"); }));
  app->signal(SIGSTOP);
  auto second = startApp({}, "second");
  auto status = second->wait(90s);
  app->signal(SIGCONT);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  auto log = test::Scratch::read(second->log());
  EXPECT_NE(log.find(" the running Orvix Node does not answer\n"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST_F(DashboardApp, StartsHiddenExactlyForTheDigitOneAndASecondStartShowsIt) {
  desk.panel();
  test::Tray tray(desk);
  serveHelper();
  struct Case {
    std::string value;
    bool hidden;
  };
  const Case cases[] = {{"1", true}, {"0", false}, {"yes", false}, {" 1", false}, {"01", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("ORVIX_GUI_HIDDEN=" + c.value);
    auto app = startApp({"ORVIX_GUI_HIDDEN=" + c.value});
    if (c.hidden) {
      // The tray's line comes from the status loop, which starts once the
      // window is made: a window that was to show has been sent to the X
      // server by then.
      ASSERT_TRUE(eventually([&] { return tray.title() == "Orvix Node: running, online"; }));
      EXPECT_TRUE(desk.windows("Orvix Node").empty());
      auto second = startApp({}, "second");
      EXPECT_EQ(second->wait(30s), 0);
    }
    EXPECT_TRUE(windowShown(true));
    EXPECT_TRUE(pageShows(*app, "heading\tUPTIME"));
    app.reset();
    ASSERT_TRUE(windowShown(false));
  }
}

TEST_F(DashboardApp, TheTrayFollowsTheHelperAndItsMenuOpensAndQuits) {
  desk.panel();
  test::Tray tray(desk);
  auto app = startApp({"ORVIX_GUI_HIDDEN=1"});
  ASSERT_TRUE(eventually([&] { return tray.items().size() == 1; }));
  EXPECT_NE(tray.items()[0].find("/org/ayatana/NotificationItem/"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return tray.title() == "Orvix Node: no helper"; }));

  auto menu = tray.menu();
  ASSERT_EQ(menu.size(), 6u);
  EXPECT_EQ(menu[0].label, "Orvix Node: no helper");
  EXPECT_FALSE(menu[0].enabled);
  EXPECT_TRUE(menu[1].separator);
  EXPECT_EQ(menu[2].label, "Open");
  EXPECT_EQ(menu[3].label, "Open migrate.orvix.example");
  EXPECT_TRUE(menu[4].separator);
  EXPECT_EQ(menu[5].label, "Quit");
  for (int i : {2, 3, 5}) EXPECT_TRUE(menu[i].enabled) << menu[i].label;

  serveHelper();
  EXPECT_TRUE(eventually([&] { return tray.title() == "Orvix Node: running, online"; }));
  EXPECT_EQ(tray.menu()[0].label, "Orvix Node: running, online");
  std::this_thread::sleep_for(1s);  // the panel draws the icon
  desk.shot("tray-in-panel");
  sim.reset();
  EXPECT_TRUE(eventually([&] { return tray.title() == "Orvix Node: no helper"; }));
  EXPECT_EQ(tray.menu()[0].label, "Orvix Node: no helper");

  EXPECT_TRUE(tray.click(menu[0].id));
  // Nothing tells that the app has taken the click and done nothing: the
  // click reaches it over the bus, and a window it shows reaches the X
  // server on another connection, so no round trip on either one orders
  // the two. A second is far more than either takes.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(desk.windows("Orvix Node").empty()) << "the status line opened the window";
  EXPECT_TRUE(tray.click(menu[2].id));
  EXPECT_TRUE(windowShown(true));
  EXPECT_TRUE(tray.click(menu[5].id));
  EXPECT_EQ(app->wait(30s), 0);
}

TEST_F(DashboardApp, TheIconComesFromTheCacheFolderWhenTheRuntimeFolderTakesNoImage) {
  desk.panel();
  test::Tray tray(desk);
  // A file where the images' folder would be: no image can be written there,
  // root or not, as in a full runtime folder.
  desk.dir().file("run/orvix-node", "");
  auto app = startApp({"ORVIX_GUI_HIDDEN=1"});
  ASSERT_TRUE(eventually([&] { return tray.items().size() == 1; }));
  std::string shown;
  EXPECT_TRUE(eventually(
      [&] {
        shown = tray.icon();
        return !shown.empty() &&
               test::Scratch::read(shown) == assets().at(std::string(lookImage(Look::bad)));
      },
      20s))
      << shown;
  EXPECT_TRUE(shown.starts_with(desk.dir() / "cache/orvix-node/")) << shown;
  auto log = test::Scratch::read(app->log());
  size_t told = 0;
  for (auto at = log.find("tray icon: "); at != std::string::npos;
       at = log.find("tray icon: ", at + 1))
    ++told;
  EXPECT_EQ(told, 1u) << log;
  std::this_thread::sleep_for(1s);  // the panel draws the icon
  desk.shot("tray-icon-from-cache");
}

TEST_F(DashboardApp, TheIconShowsTheNodesStateWithinATickAndOnlyChangesWithIt) {
  constexpr auto tick = 2s;
  desk.panel();
  test::Tray tray(desk);
  serveHelper();
  auto app = startPaced(tick, {"ORVIX_GUI_HIDDEN=1"});
  ASSERT_TRUE(eventually([&] { return tray.title() == "Orvix Node: running, online"; }));
  auto shows = [&](Look look) { return iconShows(tray, look); };
  EXPECT_TRUE(eventually([&] { return shows(Look::plain); }, tick));

  struct Step {
    const char* name;
    std::function<void()> act;
    Look look;
  };
  const Step steps[] = {
      {"problems", [&] { tellHelper("POST", "/sim/state", R"({"state":"problems"})"); },
       Look::warn},
      {"no-helper", [&] { sim.reset(); }, Look::bad},
      {"online", [&] { serveHelper(); }, Look::plain},
      {"stopped", [&] { tellHelper("POST", "/sim/state", R"({"state":"stopped"})"); }, Look::warn},
      {"failed", [&] { tellHelper("POST", "/sim/state", R"({"state":"failed"})"); }, Look::bad},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    std::this_thread::sleep_for(tick / 3);  // the change comes between two ticks
    step.act();
    // One tick, and time for the helper to answer and the item to tell on a
    // busy machine.
    EXPECT_TRUE(eventually([&] { return shows(step.look); }, tick + 3s));
    std::this_thread::sleep_for(1s);  // the panel draws the icon
    desk.shot(std::string("tray-look-") + step.name);
  }

  // A tick whose look stays tells nothing: a helper of the test's own
  // answers as the failed node does and counts the status questions, so
  // that ticks are seen to pass. The loop asks only once it has shown the
  // answer before, so a new icon from the third answer has been sent by
  // the time the fourth question comes.
  sim.reset();
  RawHelper same(sock, [](const test::Exchange&) {
    return Script{
        httpReply(200, R"({"node":{"state":"failed"},"relay":{"online":true},"updating":""})")};
  });
  auto asked = [&] {
    auto all = same.seen();
    return std::count_if(all.begin(), all.end(),
                         [](const auto& e) { return e.head.starts_with("GET /v1/status "); });
  };
  int told = tray.newIcons();
  ASSERT_TRUE(eventually([&] { return asked() >= 4; }));
  EXPECT_EQ(tray.newIcons(), told) << "the icon was sent again while its look stayed";
  EXPECT_TRUE(shows(Look::bad));
}

TEST_F(DashboardApp, NotificationsTellEachChangeOnceAndAClickShowsTheWindow) {
  constexpr auto tick = 700ms;
  desk.panel();
  desk.notifications();
  test::Notifications seen(desk);
  test::Tray tray(desk);
  serveHelper({"--state", "problems"});
  auto app = startPaced(tick, {"ORVIX_GUI_HIDDEN=1"});
  ASSERT_TRUE(eventually([&] { return tray.title() == "Orvix Node: running, online"; }));
  auto texts = [&] {
    std::vector<std::string> all;
    for (const auto& n : seen.sent()) all.push_back(n.title + " | " + n.body);
    return all;
  };
  auto tells = [&](size_t count) { return eventually([&] { return texts().size() >= count; }); };
  const std::string problems =
      "Disk almost full and 3 more | "
      "Disk almost full: 12.4 GB left on /var/lib/orvix/data\n"
      "Clock off: the clock is 42 s ahead\n"
      "Few inodes left\n"
      "fan_noise: a code this page does not know";

  // Notices come in the order of the changes, each change lasting several
  // ticks: one told at the start, one told twice or one that should not be
  // told at all stands where the next expected notice should, so each
  // notice is checked by its place. The icon tells that the app has seen
  // the problems there at the start, and then their going away.
  ASSERT_TRUE(eventually([&] { return iconShows(tray, Look::warn); }));
  tellHelper("POST", "/sim/state", R"({"state":"online"})");
  ASSERT_TRUE(eventually([&] { return iconShows(tray, Look::plain); }));
  tellHelper("POST", "/sim/state", R"({"state":"problems"})");
  ASSERT_TRUE(tells(1));
  EXPECT_EQ(texts()[0], problems) << "told of problems there at the start, or of their going away";
  std::this_thread::sleep_for(1s);  // the notification is drawn
  desk.shot("notification");

  // At half speed a restart takes the node offline for ten seconds: a dozen
  // ticks, of which the notice needs three even on a busy machine.
  tellHelper("POST", "/sim/state", R"({"speed":0.5})");
  EXPECT_EQ(tellHelper("POST", "/v1/node/restart"), 204);
  ASSERT_TRUE(tells(3));
  EXPECT_EQ(texts()[1], "Node offline | The node has lost its link to the network.");
  EXPECT_EQ(texts()[2], "Node back online | The node is online in the network again.");

  tellHelper("POST", "/sim/state", R"({"speed":40})");
  EXPECT_EQ(tellHelper("POST", "/v1/move?to=/mnt/big/orvix"), 204);
  ASSERT_TRUE(tells(4));
  EXPECT_EQ(texts()[3],
            "Data move finished | The data is now in /mnt/big/orvix. Left in the old folder: "
            "orvix.log; config.yaml.bak");
  EXPECT_EQ(tellHelper("POST", "/v1/move?to=/mnt/fail/orvix"), 204);
  ASSERT_TRUE(tells(5));
  EXPECT_EQ(texts()[4],
            "Data move failed | The last move stopped: the copy differs from the original in 3 "
            "pieces; the old folder stays in use");
  // A change told twice would stand before the notice of this one: the
  // problems go, the icon tells that the app saw them go, and they return.
  tellHelper("POST", "/sim/state", R"({"state":"online"})");
  ASSERT_TRUE(eventually([&] { return iconShows(tray, Look::plain); }));
  tellHelper("POST", "/sim/state", R"({"state":"problems"})");
  ASSERT_TRUE(tells(6));
  EXPECT_EQ(texts()[5], problems) << "a change told twice";
  for (const auto& n : seen.sent()) EXPECT_EQ(n.app, "Orvix Node");

  EXPECT_TRUE(desk.windows("Orvix Node").empty());
  auto note = desk.windows("Dunst");
  ASSERT_EQ(note.size(), 1u);
  desk.run("xdotool", {"mousemove", "--window", note[0], "40", "12", "click", "1"});
  EXPECT_TRUE(windowShown(true));
  EXPECT_TRUE(eventually([&] {
    return desk.run("xdotool", {"getwindowfocus", "getwindowname"}) == "Orvix Node\n";
  }));
}

TEST_F(DashboardApp, TheHelpersTextIsShownAsTextInNotifications) {
  constexpr auto tick = 700ms;
  // This desktop has no tray: the user has been told so at an earlier start.
  std::filesystem::create_directories(desk.dir() / "config/orvix-node");
  desk.dir().file("config/orvix-node/settings.json", R"({"date":"eu","backgroundNotice":true})");
  desk.notifications();
  test::Notifications seen(desk);
  std::atomic<bool> problem{false};
  std::atomic<int> plainAnswers{0};
  const std::string detail =
      "<a href='file:///etc'>see</a> <img src='file:///x.png'/> & <b>bold</b>";
  RawHelper fake(sock, [&](const test::Exchange& e) {
    if (!problem && e.head.starts_with("GET /v1/status ")) ++plainAnswers;
    std::string problems =
        problem ? R"([{"code":"<b>code</b>","detail":")" + detail + R"("}])" : "[]";
    return Script{httpReply(
        200, R"({"node":{"state":"active"},"relay":{"online":true},"updating":"","problems":)" +
                 problems + "}")};
  });
  auto app = startPaced(tick, {"ORVIX_GUI_HIDDEN=1"});
  // A problem in the first status the app takes is where it starts, not a
  // change to tell: the tray's loop has taken one without problems once the
  // helper answered it a few times (a hidden page asks far more seldom).
  ASSERT_TRUE(eventually([&] { return plainAnswers >= 3; }, 20s)) << app->log();
  problem = true;
  ASSERT_TRUE(eventually([&] { return !seen.sent().empty(); }, 20s)) << app->log();
  auto told = seen.sent().front();
  EXPECT_EQ(told.title, "<b>code</b>") << "the summary is plain text to every server";
  EXPECT_EQ(told.body,
            "&lt;a href=&apos;file:///etc&apos;&gt;see&lt;/a&gt; &lt;img "
            "src=&apos;file:///x.png&apos;/&gt; "
            "&amp; &lt;b&gt;bold&lt;/b&gt;");
  std::this_thread::sleep_for(1s);  // the notification is drawn
  desk.shot("notification-text");
}

// The History view in the product's web view, over samples the app finds in
// its data folder and the one it takes at its first tick.
TEST_F(DashboardApp, TheHistoryViewDrawsTheSamplesInItsDataFolder) {
  {
    std::string aside;
    auto store = HistoryStore::open(desk.dir() / "data/orvix-node/history.db", aside);
    ASSERT_TRUE(store.ok()) << store.error().text;
    // Two hours of reads at the tray's pace, the middle one without the helper.
    int64_t now = unixSeconds();
    for (int64_t at = now - 7200; at < now; at += 15) {
      Sample s;
      s.at = at;
      if (at > now - 5400 && at < now - 3600) {
        s.why = "no_helper";
      } else {
        s.state = "active";
        s.online = true;
        s.used = 1'200'000'000'000 + (at - now) * 1'000'000;
        s.down = 90'000'000;
        s.up = 30'000'000;
      }
      ASSERT_TRUE(store.value()->add(s).ok());
    }
  }
  serveHelper();
  auto app = startApp();
  const int pid = app->pid();
  ASSERT_TRUE(pageShows(*app, "push button\tHistory"));
  ASSERT_TRUE(desk.press(pid, "History", [&] {
    return desk.page(pid).find("Stored data over time") != std::string::npos;
  }));
  EXPECT_TRUE(pageShows(*app, "heading\tSTORED"));
  EXPECT_TRUE(pageShows(*app, "heading\tTRAFFIC"));
  EXPECT_TRUE(pageShows(*app, "Traffic down and up over time"));
  EXPECT_TRUE(pageShows(*app, "Online and running, per day"));
  // The spans are buttons that say whether they are pressed.
  EXPECT_TRUE(pageShows(*app, "toggle button\t30 days"));
  EXPECT_TRUE(pageShows(*app, "slider\tStored data over time"));
  std::this_thread::sleep_for(2s);  // the first paint, for the picture
  desk.shot("history-view");
}

TEST_F(DashboardApp, ThePageIsLightOrDarkAsTheDesktopSaysWhileItRuns) {
  test::Portal portal(desk, 1);
  serveHelper();
  auto app = startApp();
  ASSERT_TRUE(pageShows(*app, "heading\tUPTIME"));
  auto dark = [&] {
    auto b = desk.brightness("Orvix Node");
    return b && *b < 0.35;
  };
  auto light = [&] {
    auto b = desk.brightness("Orvix Node");
    return b && *b > 0.65;
  };
  EXPECT_TRUE(eventually(dark, 20s));
  desk.shot("scheme-portal-dark");
  portal.set(2);
  EXPECT_TRUE(eventually(light, 20s));
  desk.shot("scheme-portal-light");
  portal.set(1);
  EXPECT_TRUE(eventually(dark, 20s));
  portal.set(0);  // no preference: GTK's own theme, light here
  EXPECT_TRUE(eventually(light, 20s));
}

TEST_F(DashboardApp, WithoutAPortalThePageKeepsGtksOwnTheme) {
  serveHelper();
  for (const auto& [theme, dark] : {std::pair{"Adwaita", false}, std::pair{"Adwaita:dark", true}}) {
    SCOPED_TRACE(theme);
    auto app = startApp({std::string("GTK_THEME=") + theme});
    ASSERT_TRUE(pageShows(*app, "heading\tUPTIME"));
    EXPECT_TRUE(eventually(
        [&] {
          auto b = desk.brightness("Orvix Node");
          return b && (dark ? *b < 0.35 : *b > 0.65);
        },
        20s));
    app.reset();
    ASSERT_TRUE(windowShown(false));
  }
}
// The web process of the app with pid: the one child WebKit names so.
long webProcess(long app) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string id = entry.path().filename();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = test::Scratch::read(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(WebKitWebProces") == std::string::npos) continue;
    long parent = std::strtol(stat.c_str() + close + 4, nullptr, 10);
    if (parent == app) return std::strtol(stat.c_str(), nullptr, 10);
  }
  return 0;
}

// KiB of the process's resident pages that it alone maps and that are clean:
// what a page-out gives back.
long privateClean(long pid) {
  std::string rollup = test::Scratch::read("/proc/" + std::to_string(pid) + "/smaps_rollup");
  auto at = rollup.find("Private_Clean:");
  return at == std::string::npos ? -1 : std::strtol(rollup.c_str() + at + 14, nullptr, 10);
}

// Once hidden, the window's web process hands its clean pages back to the
// kernel; its page runs on and asks for the status at its pace (every 5 s
// while the node waits to come online, hidden or not).
TEST_F(DashboardApp, TheHiddenPageGivesBackItsPagesAndKeepsAskingAtItsPace) {
  std::atomic<int> asked{0};
  RawHelper fake(sock, [&](const test::Exchange& e) {
    if (e.head.starts_with("GET /v1/status ")) ++asked;
    return Script{httpReply(200, R"({"node":{"state":"active","in_account":true},)"
                                 R"("relay":{"online":false},"updating":"","problems":[]})")};
  });
  // The tray's own status requests come once an hour: every other is the page's.
  auto app = startPaced(1h);
  ASSERT_TRUE(pageShows(*app, "DISK FREE"));
  ASSERT_TRUE(windowShown(true));
  long web = webProcess(app->pid());
  ASSERT_NE(web, 0);
  long shown = privateClean(web);
  ASSERT_GT(shown, 10 * 1024) << "too little to tell a page-out by";

  auto ids = desk.windows("Orvix Node");
  ASSERT_EQ(ids.size(), 1u);
  desk.run(built("orvix-desktop-probe"), {"close", ids[0]});
  ASSERT_TRUE(windowShown(false));
  EXPECT_TRUE(eventually([&] { return privateClean(web) < shown / 4; }, 20s))
      << "the hidden window's web process keeps " << privateClean(web) << " KiB of its " << shown
      << " KiB clean";
  int before = asked;
  std::this_thread::sleep_for(12s);
  EXPECT_GE(asked - before, 2) << "the hidden page stopped asking for the status";
  EXPECT_EQ(webProcess(app->pid()), web) << "the web process was replaced";

  auto second = startApp({}, "second");
  EXPECT_EQ(second->wait(30s), 0);
  ASSERT_TRUE(windowShown(true));
  EXPECT_TRUE(pageShows(*app, "DISK FREE"));
}

TEST_F(DashboardApp, QuitEndsItPromptlyWhileItsHelperIsStopped) {
  desk.panel();
  test::Tray tray(desk);
  serveHelper();
  sim->signal(SIGSTOP);  // takes connections and questions, answers none
  auto app = startApp({"ORVIX_GUI_HIDDEN=1"});
  ASSERT_TRUE(eventually([&] { return tray.items().size() == 1; }));
  auto menu = tray.menu();
  ASSERT_EQ(menu.size(), 6u);
  ASSERT_EQ(menu[5].label, "Quit");
  // By now the tray's status line and the self-replacement watch have each
  // put their question to the helper, which holds them for 90 s.
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(tray.click(menu[5].id));
  EXPECT_EQ(app->wait(30s), 0) << "Quit waited for the stopped helper";
  sim->signal(SIGCONT);
}

TEST_F(DashboardApp, TermAndInterruptQuitAsQuitDoes) {
  serveHelper();
  sim->signal(SIGSTOP);  // the background tasks' questions hang until their life ends
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    auto app = startApp({"ORVIX_GUI_HIDDEN=1"});
    ASSERT_TRUE(eventually([&] { return desk.owns("org.orvix.Node"); }));
    std::this_thread::sleep_for(2s);  // the tray's line and the watch have asked the helper
    app->signal(sig);
    EXPECT_EQ(app->wait(30s), 0) << test::Scratch::read(app->log());
    ASSERT_TRUE(eventually([&] { return !desk.owns("org.orvix.Node"); }));
  }
  sim->signal(SIGCONT);
}

}  // namespace
}  // namespace orvix

// ---- the dashboard app on a Wayland desktop ----

namespace orvix {
namespace {

using test::Child;
using test::Desktop;
using test::eventually;

// weston, as GNOME and KDE run by default: no xdotool there, so the windows
// are read from the accessibility tree, and closed by the close button that
// GTK draws in the window's own title bar.
class DashboardOnWayland : public ::testing::Test {
 protected:
  std::unique_ptr<Child> startApp(const std::string& name,
                                  const std::vector<std::string>& args = {},
                                  const std::vector<std::string>& env = {}) {
    std::vector<std::string> all{"ORVIX_HELPER_SOCK=" + sock};
    all.insert(all.end(), env.begin(), env.end());
    return desk.start(name, built("orvix-node"), args, all);
  }
  // The size of the window pid shows; none while it shows none.
  std::optional<std::pair<int, int>> shownSize(int pid) {
    for (const auto& f : desk.frames(pid))
      if (f.title == "Orvix Node") return std::pair{f.width, f.height};
    return std::nullopt;
  }
  bool shown(int pid, bool shown) {
    return eventually([&] { return shownSize(pid).has_value() == shown; });
  }

  Desktop desk{test::Screen::wayland};
  std::string sock = desk.dir() / "api.sock";
};

TEST_F(DashboardOnWayland, TheWindowShowsHidesComesBackToASecondStartAndQuits) {
  std::string file = desk.dir() / "config/orvix-node/settings.json";
  const std::string kept = R"({"date":"eu","width":500,"height":600})";
  std::filesystem::create_directories(desk.dir() / "config/orvix-node");
  desk.dir().file("config/orvix-node/settings.json", kept);
  auto sim = desk.start("sim", built("orvix-helper-sim"), {"serve", sock});
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(sock); }));
  auto app = startApp("app");
  const int pid = app->pid();
  ASSERT_TRUE(desk.shows(pid, "heading\tUPTIME", app->log()));
  ASSERT_TRUE(shown(pid, true));
  auto opened = shownSize(pid);
  std::this_thread::sleep_for(2s);  // the first paint, for the picture
  desk.shot("wayland-dashboard");

  ASSERT_TRUE(desk.press(pid, "Close", [&] { return !shownSize(pid); })) << app->log();
  EXPECT_FALSE(app->wait(1s)) << "closing the window ended the app";

  // The launcher's startup id goes to the running app with the second start.
  test::BusCalls calls(desk,
                       "type='method_call',interface='org.gtk.Application',member='Activate'");
  auto second = startApp("second", {}, {"XDG_ACTIVATION_TOKEN=orvix-token-1"});
  EXPECT_EQ(second->wait(30s), 0);
  EXPECT_TRUE(shown(pid, true));
  EXPECT_EQ(shownSize(pid), opened) << "the window came back at another size";
  auto seen = calls.seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_NE(seen[0].find("'desktop-startup-id': <'orvix-token-1'>"), std::string::npos) << seen[0];
  std::this_thread::sleep_for(1s);
  desk.shot("wayland-second-start");

  // Ended and started again: the size it opened at stays the one kept.
  EXPECT_EQ(startApp("quit", {"--quit"})->wait(30s), 0);
  EXPECT_EQ(app->wait(30s), 0);
  EXPECT_EQ(size(file), (WindowSize{500, 600})) << test::Scratch::read(file);
  app = startApp("again");
  ASSERT_TRUE(shown(app->pid(), true));
  EXPECT_EQ(shownSize(app->pid()), opened);
  EXPECT_EQ(size(file), (WindowSize{500, 600})) << test::Scratch::read(file);
}

}  // namespace
}  // namespace orvix

// ---- the folder dialog, as the page asks for it ----

namespace orvix {
namespace {

using test::Desktop;
using test::eventually;

// How a user ends the dialog, and what the page then shows.
struct FolderCase {
  const char* name;
  std::function<void(Desktop&, const std::string& folder)> end;
  bool chosen;  // the page shows the folder; otherwise "cancelled by user"
};

void PrintTo(const FolderCase& c, std::ostream* os) {
  *os << c.name;
}

class FolderDialog : public ::testing::TestWithParam<FolderCase> {
 protected:
  Desktop desk;
  std::string sock = desk.dir() / "api.sock";
};

TEST_P(FolderDialog, GivesTheChosenFolderOrCancelledByUser) {
  auto sim = desk.start("sim", built("orvix-helper-sim"), {"serve", sock});
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(sock); }));
  auto app = desk.start("app", built("orvix-node"), {}, {"ORVIX_HELPER_SOCK=" + sock});
  const int pid = app->pid();
  auto shows = [&](const std::string& text) {
    return desk.page(pid).find(text) != std::string::npos;
  };
  ASSERT_TRUE(eventually([&] { return shows("push button\tNode"); }));
  ASSERT_TRUE(
      desk.press(pid, "Node", [&] { return shows("push button\tMove to another folder"); }));
  // One click, and again only when no dialog came of it: each would open one.
  ASSERT_TRUE(eventually([&] {
    desk.run(built("orvix-desktop-probe"),
             {"press", std::to_string(pid), "Move to another folder"});
    return eventually([&] { return !desk.windows("Data folder").empty(); }, 20s);
  }));
  ASSERT_EQ(desk.windows("Data folder").size(), 1u);
  desk.focus("Data folder");
  std::string folder = desk.dir() / "new home";
  std::filesystem::create_directories(folder);
  GetParam().end(desk, folder);

  EXPECT_TRUE(eventually([&] { return desk.windows("Data folder").empty(); }));
  if (GetParam().chosen) {
    EXPECT_TRUE(eventually([&] { return shows(folder); })) << desk.page(pid);
  } else {
    // The page's error toast lasts until its next redraw; the report of it
    // that the page sends to the helper stays.
    EXPECT_TRUE(eventually([&] {
      std::string reports;
      HelperClient(sock).send(
          "GET", "/sim/reports", nullptr, {},
          [&](int, std::string_view data) {
            reports.append(data);
            return true;
          },
          1 << 20);
      return reports.find("cancelled by user") != std::string::npos;
    }));
  }
  desk.shot(std::string("folder-dialog-") + GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, FolderDialog,
    ::testing::Values(
        FolderCase{"choice",
                   [](Desktop& d, const std::string& folder) {
                     d.keys({"ctrl+l"});
                     d.type(folder + "/");
                     d.keys({"Return"});
                   },
                   true},
        FolderCase{"cancel",
                   [](Desktop& d, const std::string&) {
                     int pid = d.windowPid("Data folder");
                     d.run(built("orvix-desktop-probe"), {"press", std::to_string(pid), "Cancel"});
                   },
                   false},
        FolderCase{"escape", [](Desktop& d, const std::string&) { d.keys({"Escape"}); }, false},
        FolderCase{"close",
                   [](Desktop& d, const std::string&) {
                     auto ids = d.windows("Data folder");
                     if (!ids.empty()) d.run(built("orvix-desktop-probe"), {"close", ids[0]});
                   },
                   false}),
    [](const auto& each) { return std::string(each.param.name); });

}  // namespace
}  // namespace orvix
