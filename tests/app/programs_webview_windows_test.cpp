// orvix-node.exe as a user starts it, with the stand-in web view runtime:
// the window shell's loop, window and pages around the web view glue, seen
// from the runtime's side.
#include <windows.h>
// After <windows.h>, whose types these take.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "base/assets.h"
#include "base/build.h"
#include "fixtures/scratch.h"
#include "fixtures/stand_in_runtime.h"
#include "fixtures/wine_desktop.h"

namespace orvix {
namespace {

using nlohmann::json;
using test::askStandIn;
using test::eventually;
using test::Program;
using test::Scratch;
using test::windowOf;

std::wstring wide(const std::string& s) {
  return std::filesystem::path(Scratch::local(s)).wstring();
}

int height(const json& view) {
  return view["bounds"][3].get<int>() - view["bounds"][1].get<int>();
}

class DashboardWebView : public ::testing::Test {
 protected:
  // The latest web view's state once it holds, or as it was at the limit.
  json viewOnce(const std::function<bool(const json&)>& holds) {
    json view;
    eventually([&] {
      view = askStandIn(dashboard.pid(), "state").value("view", json());
      return !view.is_null() && holds(view);
    });
    return view;
  }

  Scratch dir;
  Program dashboard{ORVIX_NODE_EXE,
                    {},
                    {{L"AppData", wide(dir.path())},
                     {L"LocalAppData", wide(dir.path())},
                     {L"ORVIX_HELPER_SOCK", wide(dir / "none.sock")},
                     {L"ORVIX_GUI_HIDDEN", L""}},
                    dir / "stderr"};
};

TEST_F(DashboardWebView, ShowsItsPagesAndFollowsItsWindow) {
  json view = viewOnce([](const json& v) { return v["loads"] >= 1; });
  ASSERT_EQ(view["page"]["status"], 200) << view.dump();
  EXPECT_EQ(test::unhex(view["page"]["body"]), assets().at("index.html"));
  EXPECT_TRUE(view["page"]["onUiThread"]);
  EXPECT_TRUE(view["visible"]);
  EXPECT_EQ(view["memoryTarget"], "normal");
  int before = height(view);
  EXPECT_GT(before, 0);

  json app = askStandIn(dashboard.pid(), "request GET https://orvix.invalid/api/app");
  EXPECT_EQ(json::parse(test::unhex(app["body"]))["serial"], build::serial());
  json status = askStandIn(dashboard.pid(), "request GET https://orvix.invalid/api/status");
  EXPECT_EQ(status["status"], 502);
  EXPECT_EQ(json::parse(test::unhex(status["body"]))["why"], "no_helper");

  // The page asks the window to grow: the body reached the route, and the
  // web view follows the window's new size.
  json fit = askStandIn(
      dashboard.pid(), "request POST https://orvix.invalid/api/fit " + test::hex(R"({"over":60})"));
  EXPECT_EQ(fit["status"], 204);
  view = viewOnce([&](const json& v) { return height(v) == before + 60; });
  EXPECT_EQ(height(view), before + 60);

  // Closing hides the window, and with it the page, which keeps running
  // on less memory; shown again, it has its memory back.
  HWND window = windowOf(dashboard.pid(), L"OrvixNodeWindow");
  ASSERT_TRUE(window);
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  view = viewOnce([](const json& v) { return !v["visible"]; });
  EXPECT_FALSE(view["visible"]);
  EXPECT_EQ(view["memoryTarget"], "low");
  EXPECT_FALSE(view["closed"]);
  EXPECT_TRUE(dashboard.running());
  HWND owner = windowOf(dashboard.pid(), L"OrvixNodeApp");
  ASSERT_TRUE(owner);
  ::PostMessageW(owner, WM_APP + 1, MAKEWPARAM(50, 50), MAKELPARAM(NIN_SELECT, 1));
  view = viewOnce([](const json& v) { return v["visible"] == true; });
  EXPECT_EQ(view["memoryTarget"], "normal");
}

// A runtime from before the memory target: the page hides and shows all the same.
TEST(DashboardWebViewOfAnOlderRuntime, HidesWithoutAMemoryTarget) {
  Scratch dir;
  Program dashboard{ORVIX_NODE_EXE,
                    {},
                    {{L"AppData", wide(dir.path())},
                     {L"LocalAppData", wide(dir.path())},
                     {L"ORVIX_HELPER_SOCK", wide(dir / "none.sock")},
                     {L"ORVIX_GUI_HIDDEN", L""},
                     {L"ORVIX_STAND_IN_NO_MEMORY_TARGET", L"1"}},
                    dir / "stderr"};
  json view;
  auto viewOnce = [&](const std::function<bool(const json&)>& holds) {
    eventually([&] {
      view = askStandIn(dashboard.pid(), "state").value("view", json());
      return !view.is_null() && holds(view);
    });
  };
  viewOnce([](const json& v) { return v["loads"] >= 1; });
  ASSERT_GE(view.value("loads", 0), 1) << view.dump();
  HWND window = windowOf(dashboard.pid(), L"OrvixNodeWindow");
  ASSERT_TRUE(window);
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  viewOnce([](const json& v) { return !v["visible"]; });
  EXPECT_FALSE(view["visible"]);
  EXPECT_EQ(view["memoryTarget"], nullptr);
  EXPECT_TRUE(dashboard.running());
  EXPECT_EQ(Scratch::read(dir / "stderr").find("memory"), std::string::npos)
      << "more than not supported";
}

}  // namespace
}  // namespace orvix
