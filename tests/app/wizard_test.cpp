// The setup and removal wizards' window, run as their users run them.
#include "app/wizard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "fixtures/desktop.h"
#include "fixtures/places.h"

namespace orvix {
namespace {

using namespace std::chrono_literals;
using test::Child;
using test::Desktop;
using test::eventually;

std::string built(const std::string& name) {
  return std::string(test::buildDir) + "/" + name;
}

// Whether the process has ended; a zombie has.
bool ended(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("State:")) return line.find('Z') != std::string::npos;
  }
  return true;
}

class WizardWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The wizards run with administrator rights; elsewhere they ask for them.
    if (::geteuid() != 0) GTEST_SKIP() << "the wizards' windows are tried as root only";
    std::filesystem::create_directories(tmp);
  }
  ::testing::AssertionResult pageShows(int pid, const std::string& text) {
    return desk.shows(pid, text);
  }

  Desktop desk;
  std::string tmp = desk.dir() / "tmp";
};

TEST_F(WizardWindow, TheSetupRunsAWholeInstallFromTheKeyboard) {
  auto setup = desk.start("setup", built("orvix-node-setup"), {},
                          {"TMPDIR=" + tmp, "ORVIX_SIM_PACE_MS=100", "ORVIX_SIM_MACHINE=fresh",
                           "ORVIX_SIM_OUTCOME=code"});
  int pid = setup->pid();
  ASSERT_TRUE(pageShows(pid, "push button\tNext"));
  desk.focus("Orvix Node Setup");

  desk.keys({"Tab", "Return"});
  ASSERT_TRUE(pageShows(pid, "heading\tSTORAGE"));
  // The folder is checked once it is left, which draws the page anew; the
  // focus stays on Browse, where the Tab key put it.
  desk.keys({"Tab"});
  desk.type(desk.dir() / "node data");
  desk.keys({"Tab"});
  ASSERT_TRUE(pageShows(pid, "free on this drive"));
  desk.keys({"Tab"});  // the space to offer
  desk.type("2");
  desk.keys({"Tab", "t", "Tab", "Tab", "Return"});  // the unit: TB; Back; Next
  ASSERT_TRUE(pageShows(pid, "heading\tDESKTOP APP"));
  desk.shot("setup-desktop-app");
  desk.keys({"Tab", "Tab", "Tab", "Return"});  // the choice, Back, Install
  ASSERT_TRUE(pageShows(pid, "heading\tADD THE NODE TO YOUR ACCOUNT"));
  desk.shot("setup-done");
  // The code is shown in groups of four; the copy button gives it whole.
  EXPECT_TRUE(desk.press(pid, "Copy the code", [&] {
    auto copied = desk.run("xclip", {"-o", "-selection", "clipboard"}).value_or("");
    return std::regex_match(copied, std::regex("[A-Z0-9]{4}(-[A-Z0-9]{4}){3}"));
  }));

  EXPECT_TRUE(desk.press(pid, "Close", [&] { return setup->wait(0ms).has_value(); }));
  EXPECT_EQ(setup->wait(30s), 0);
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the staging folder was left behind";
}

TEST_F(WizardWindow, TheRemovalRefusesToCloseWhileItRuns) {
  // The removal runs the installed helper: here the simulated one, in a
  // /var/lib of this test's own.
  auto remove =
      desk.start("remove", "unshare",
                 {"-m", "sh", "-c",
                  "mount -t tmpfs tmpfs /var/lib && mkdir -p /var/lib/orvix/helper && "
                  "cp \"$1\" /var/lib/orvix/helper/orvix-helper && exec \"$2\" --uninstall",
                  "sh", built("orvix-helper-sim"), built("orvix-node")},
                 {"TMPDIR=" + tmp, "ORVIX_SIM_PACE_MS=3000", "ORVIX_SIM_MACHINE=node"});
  int pid = 0;
  ASSERT_TRUE(eventually([&] { return (pid = desk.windowPid("Remove Orvix Node")) != 0; }));
  ASSERT_TRUE(pageShows(pid, "push button\tRemove"));
  ASSERT_TRUE(desk.press(pid, "Remove", [&] {
    return desk.page(pid).find("heading\tREMOVING") != std::string::npos;
  }));

  auto ids = desk.windows("Remove Orvix Node");
  ASSERT_EQ(ids.size(), 1u);
  desk.run(built("orvix-desktop-probe"), {"close", ids[0]});
  desk.shot("remove-running");
  // The removal's three steps of three seconds each run on: a close let
  // through would have ended the window long before the last of them.
  ASSERT_TRUE(pageShows(pid, "heading\tORVIX NODE REMOVED"));
  EXPECT_EQ(desk.windows("Remove Orvix Node").size(), 1u);
  EXPECT_FALSE(ended(pid));

  desk.run(built("orvix-desktop-probe"), {"close", ids[0]});
  EXPECT_TRUE(eventually([&] { return ended(pid); }));
  // The server takes the windows of a client that has gone at its next turn,
  // not as the process ends.
  EXPECT_TRUE(eventually([&] { return desk.windows("Remove Orvix Node").empty(); }));
}

TEST_F(WizardWindow, ASetupThatCannotStartSaysWhyInAMessageBox) {
  std::string missing = desk.dir() / "missing";
  auto setup = desk.start("setup", built("orvix-node-setup"), {}, {"TMPDIR=" + missing});
  int pid = setup->pid();
  ASSERT_TRUE(eventually([&] { return desk.windowPid("Orvix Node") == pid; }));
  EXPECT_TRUE(pageShows(pid, missing));
  desk.shot("setup-message");
  EXPECT_FALSE(setup->wait(1s).has_value());

  desk.focus("Orvix Node");
  desk.keys({"Return"});
  EXPECT_EQ(setup->wait(30s), 0);
  EXPECT_TRUE(desk.windows("Orvix Node").empty());
}

}  // namespace
}  // namespace orvix
