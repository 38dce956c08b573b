// The window shell as the dashboard uses it, on a private desktop.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "fixtures/desktop.h"
#include "fixtures/places.h"
#include "fixtures/raw_helper.h"
#include "shell/shell_contract.h"

namespace orvix {
namespace {

using namespace std::chrono_literals;
using test::Child;
using test::Desktop;
using test::eventually;
using test::Exchange;
using test::httpReply;
using test::Script;

std::string built(const std::string& name) {
  return std::string(test::buildDir) + "/" + name;
}

class Shell : public ::testing::Test {
 protected:
  std::unique_ptr<Child> startApp() {
    return desk.start("app", built("orvix-node"), {}, {"ORVIX_HELPER_SOCK=" + sock});
  }
  ::testing::AssertionResult pageShows(const Child& app, const std::string& text) {
    return desk.shows(app.pid(), text, app.log());
  }

  Desktop desk;
  std::string sock = desk.dir() / "api.sock";
};

// A link dropped on the window, and what the desktop's browser is given of it.
struct DropCase {
  const char* name;
  std::string url;
  std::string opened;
};

void PrintTo(const DropCase& c, std::ostream* os) {
  *os << c.name;
}

class Drop : public Shell, public ::testing::WithParamInterface<DropCase> {};

TEST_P(Drop, LeavesTheDashboardInTheWindow) {
  // The desktop's default browser only notes what it was given.
  std::string opened = desk.dir() / "opened";
  std::string browser = desk.dir().script("browser", "echo \"$1\" >> " + opened);
  std::filesystem::create_directories(desk.dir() / "data/applications");
  desk.dir().file("data/applications/browser.desktop",
                  "[Desktop Entry]\nType=Application\nName=Browser\nExec=" + browser +
                      " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  desk.dir().file("config/mimeapps.list",
                  "[Default Applications]\nx-scheme-handler/http=browser.desktop\n"
                  "x-scheme-handler/https=browser.desktop\n");
  auto sim = desk.start("sim", built("orvix-helper-sim"), {"serve", sock});
  auto app = startApp();
  ASSERT_TRUE(pageShows(*app, "heading\tUPTIME"));

  auto source = desk.start("drag", built("orvix-desktop-probe"), {"drag", GetParam().url});
  ASSERT_TRUE(eventually(
      [&] { return test::Scratch::read(source->log()).find("ready") != std::string::npos; }));
  // A drag as a hand makes it: press on the source, move in steps, let go over the page.
  desk.run("xdotool", {"mousemove", "--sync", "40", "40", "mousedown", "1"});
  for (auto [x, y] : {std::pair{60, 60}, {120, 120}, {300, 300}, {480, 380}, {500, 400}}) {
    desk.run("xdotool", {"mousemove", "--sync", std::to_string(x), std::to_string(y)});
  }
  desk.run("xdotool", {"mouseup", "1"});

  if (!GetParam().opened.empty()) {
    EXPECT_TRUE(eventually([&] { return test::Scratch::read(opened) == GetParam().opened; }));
  } else {
    std::this_thread::sleep_for(3s);  // a page that was going to load has loaded by now
    EXPECT_EQ(test::Scratch::read(opened), "");
  }
  EXPECT_TRUE(pageShows(*app, "heading\tUPTIME"));
  auto page = desk.page(app->pid());
  EXPECT_EQ(page.find("example.org"), std::string::npos) << page;
  EXPECT_EQ(page.find("autostart"), std::string::npos) << page;
  desk.shot(std::string("drop-") + GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Links, Drop,
    ::testing::Values(DropCase{"ForeignAddressGoesToTheBrowser", "https://example.org/dropped",
                               "https://example.org/dropped\n"},
                      DropCase{"ApiAddress", "orvix://app/api/settings", ""},
                      DropCase{"EscapedApiAddress", "orvix://app/%61pi/settings", ""}),
    [](const auto& each) { return std::string(each.param.name); });

TEST_F(Shell, APageRequestHeldByASlowHelperHoldsNoOther) {
  test::RawHelper helper(sock, [](const Exchange& ex) {
    if (ex.head.starts_with("GET /v1/status")) return Script{"", false, true};
    return Script{httpReply(200, R"({"lines":["a log line from the helper"]})")};
  });
  auto app = startApp();
  ASSERT_TRUE(pageShows(*app, "push button\tLogs"));
  ASSERT_TRUE(eventually([&] { return helper.connections() >= 1; }));
  EXPECT_TRUE(desk.press(app->pid(), "Logs", [&] {
    return desk.page(app->pid()).find("a log line from the helper") != std::string::npos;
  }));
}

TEST_F(Shell, AnAnswerCutShortFailsThePagesReadInsteadOfEndingIt) {
  // The logs come whole as far as they go, then the helper breaks off short
  // of the length it announced.
  test::RawHelper helper(sock, [](const Exchange& ex) {
    if (ex.head.starts_with("GET /v1/status")) return Script{"", false, true};
    std::string part = R"({"lines":["cut here"]})";
    return Script{
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n" + part,
        true};
  });
  auto app = startApp();
  ASSERT_TRUE(pageShows(*app, "push button\tLogs"));
  // The page's read fails, so the logs say so rather than show half of them.
  EXPECT_TRUE(desk.press(app->pid(), "Logs", [&] {
    return desk.page(app->pid()).find("the helper's answer broke off") != std::string::npos;
  }));
  EXPECT_EQ(desk.page(app->pid()).find("cut here"), std::string::npos);
}

TEST_F(Shell, TheCopyButtonPutsTheCodeOnTheClipboard) {
  // A node that waits to be added to an account, and the code it gets.
  test::RawHelper helper(sock, [](const Exchange& ex) {
    if (ex.head.starts_with("POST /v1/code")) {
      return Script{httpReply(200, R"({"code":"TEST-CODE-4679-ACDE","in_account":false})")};
    }
    return Script{httpReply(
        200, R"({"helper":{"serial":120},"node":{"state":"active","enabled":true,"serial":117,)"
             R"("failed":0,"capacity":2000000000000,"data":"/srv/orvix","free":2900000000000,)"
             R"("total":4000000000000},"relay":{"answered":true,"online":false,"since":0,)"
             R"("stats":null},"updating":"","move":null,"problems":[],"classic":""})")};
  });
  auto app = startApp();
  ASSERT_TRUE(pageShows(*app, "push button\tCopy the code"));
  EXPECT_TRUE(desk.press(app->pid(), "Copy the code", [&] {
    return desk.run("xclip", {"-o", "-selection", "clipboard"}).value_or("") ==
           "TEST-CODE-4679-ACDE";
  }));
}

class Contract : public Shell, public ::testing::WithParamInterface<test::ContractCase> {};

TEST_P(Contract, HoldsOnGtk) {
  const test::ContractCase& c = GetParam();
  std::unique_ptr<test::Tray> tray;
  if (c.user != test::UserPart::none) {
    desk.panel();
    tray = std::make_unique<test::Tray>(desk);
  }
  auto program = desk.start("contract", built("orvix-shell-contract"), {c.name});
  auto log = [&] { return test::Scratch::read(program->log()); };
  auto printed = [&](const std::string& line) {
    return ("\n" + log()).find("\n" + line + "\n") != std::string::npos;
  };
  int told = 0;
  if (c.user != test::UserPart::none) {
    ASSERT_TRUE(eventually([&] { return printed("ready"); })) << log();
    told = tray->newIcons();
  }
  if (c.user == test::UserPart::clickBothItems) {
    std::vector<test::TrayItem> menu;
    ASSERT_TRUE(eventually([&] { return (menu = tray->menu()).size() == 2; }));
    EXPECT_FALSE(menu[0].enabled);
    // The panel's menu would not send the first; the bus takes it all the same.
    EXPECT_TRUE(tray->click(menu[0].id));
    EXPECT_TRUE(tray->click(menu[1].id));
  }
  // Each answer comes at once; one that waits for the ended loop never does.
  auto status = program->wait(120s);
  ASSERT_TRUE(status) << "still running after 2 min; it printed:\n" << log();
  EXPECT_EQ(*status, 0) << log();
  for (const auto& line : c.lines) EXPECT_TRUE(printed(line)) << line << " not in:\n" << log();
  for (const auto& line : c.without) EXPECT_FALSE(printed(line)) << line << " in:\n" << log();
  if (c.user == test::UserPart::countIcons) {
    EXPECT_EQ(tray->newIcons(), told + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Contract, ::testing::ValuesIn(test::contractCases()),
                         [](const auto& each) { return std::string(each.param.name); });

// What orvix-load-window holds, by its whole reports, one a second.
struct Load {
  int threads = 0, fds = 0, sockets = 0, eventfds = 0, running = 0, answered = 0;
};

std::vector<Load> loads(const Child& window) {
  std::istringstream lines(test::Scratch::read(window.log()));
  std::vector<Load> all;
  for (std::string line; std::getline(lines, line);) {
    Load l;
    if (std::sscanf(line.c_str(), "threads %d fds %d sockets %d eventfds %d running %d answered %d",
                    &l.threads, &l.fds, &l.sockets, &l.eventfds, &l.running, &l.answered) == 6)
      all.push_back(l);
  }
  return all;
}

// Waits for three more of the window's reports. The requests beyond the
// pool reach the shell as the web view hands them over, and nothing tells
// of their coming: three seconds on the window's own clock give them time,
// longer on a machine so busy that the window reports late.
bool threeReportsLater(const Child& window) {
  size_t seen = loads(window).size();
  return eventually([&] { return loads(window).size() >= seen + 3; });
}

TEST_F(Shell, RequestsBeyondThePoolWaitTheirTurnAndHelperRestartsLeaveNoSockets) {
  auto sim = desk.start("sim", built("orvix-helper-sim"), {"serve", sock});
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(sock); }));
  sim->signal(SIGSTOP);  // takes connections and questions, answers none
  auto window = desk.start("load", built("orvix-load-window"), {sock, "100"});
  auto now = [&] {
    auto all = loads(*window);
    return all.empty() ? Load{} : all.back();
  };
  ASSERT_TRUE(eventually([&] { return now().running == 6; })) << test::Scratch::read(window->log());
  ASSERT_TRUE(threeReportsLater(*window));  // the other 94 wait, and hold no thread meanwhile
  Load held = now();
  EXPECT_EQ(held.running, 6);
  EXPECT_EQ(held.answered, 0);
  EXPECT_LT(held.threads, 60) << "a thread for each request";
  EXPECT_LT(held.sockets, 40) << "a connection for each request";

  sim->signal(SIGCONT);
  EXPECT_TRUE(eventually([&] { return now().answered >= 100; }));
  // Helpers that stall and are replaced while the bursts go on.
  for (int i = 0; i < 10; ++i) {
    sim->signal(SIGSTOP);
    std::this_thread::sleep_for(300ms);
    sim.reset();
    sim = desk.start("sim", built("orvix-helper-sim"), {"serve", sock});
    std::this_thread::sleep_for(700ms);
  }
  int before = now().answered;
  ASSERT_TRUE(eventually([&] { return now().answered >= before + 200; }));
  // Stopped once more, it holds what it held the first time: the answers'
  // pipes come and go with the bursts, connections to helpers gone must not stay.
  sim->signal(SIGSTOP);
  ASSERT_TRUE(eventually([&] { return now().running == 6; }));
  ASSERT_TRUE(threeReportsLater(*window));
  Load after = now();
  EXPECT_LE(after.sockets, held.sockets) << "connections to helpers gone are kept";
  EXPECT_LE(after.threads, held.threads);
  // The web view's own descriptors come and go a little; a pile-up of
  // pipes or connections would be hundreds.
  EXPECT_LE(after.fds, held.fds + 16);
  sim->signal(SIGCONT);
}

}  // namespace
}  // namespace orvix
