// The Win32 window shell in this process, on Wine's desktop: the
// application runs on the test's thread, a driver thread acts as the user
// and the program's other threads would, and the windows, menus and dialogs
// are found as a user's tools would find them.
#include <windows.h>
// After <windows.h>, whose types these take.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/assets.h"
#include "fixtures/scratch.h"
#include "fixtures/wine_desktop.h"
#include "shell/shell.h"
#include "shell/shell_contract.h"

namespace orvix::shell {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::Scratch;

http::Handler noPages() {
  return [](http::Request&, http::Response& res) { res.writeHeader(404); };
}

// The tray's own image, as the dashboard shows it.
std::span<const unsigned char> trayImage() {
  std::string_view png = assets().at("tray.png");
  return {reinterpret_cast<const unsigned char*>(png.data()), png.size()};
}

std::unique_ptr<App> startApp(const std::string& id, std::function<void()> clicked = nullptr) {
  auto started = App::start({"Orvix Test", id, noPages(), nullptr, std::move(clicked)});
  if (!started.ok()) ADD_FAILURE() << started.error().text;
  return started.ok() ? std::move(started.value()) : nullptr;
}

// Runs the application on this thread while drive acts from another; the
// application ends when drive has returned.
void runWith(App& app, const std::function<void()>& drive) {
  std::thread driver([&] {
    drive();
    app.quit();
  });
  auto err = app.run();
  driver.join();
  EXPECT_TRUE(err.ok()) << err.error().text;
}

HWND windowTitled(const std::wstring& title) {
  HWND found = nullptr;
  eventually([&] { return (found = ::FindWindowW(L"OrvixNodeWindow", title.c_str())); });
  return found;
}

// The inner size in logical pixels, as the window has it.
Size clientSize(HWND hwnd) {
  RECT r{};
  ::GetClientRect(hwnd, &r);
  UINT dpi = ::GetDpiForWindow(hwnd);
  return {::MulDiv(r.right, 96, static_cast<int>(dpi)),
          ::MulDiv(r.bottom, 96, static_cast<int>(dpi))};
}

TEST(Win32Window, TakesItsOptionsInLogicalPixels) {
  auto app = startApp("org.orvix.test.Options");
  ASSERT_TRUE(app);
  WindowOptions o;
  o.title = "Options Zoë";
  o.size = {480, 565};
  o.minimum = {420, 520};
  Window window = app->window(o);
  WindowOptions fixed;
  fixed.title = "Fixed";
  fixed.size = {560, 560};
  fixed.resizable = false;
  fixed.maximisable = false;
  fixed.hidden = true;
  Window wizard = app->window(fixed);
  runWith(*app, [&] {
    HWND w = windowTitled(L"Options Zo\u00eb");
    ASSERT_TRUE(w);
    EXPECT_EQ(window.size(), (Size{480, 565}));
    EXPECT_EQ(clientSize(w), (Size{480, 565}));
    EXPECT_TRUE(window.visible());
    EXPECT_FALSE(window.maximised());
    EXPECT_FALSE(window.fullScreen());
    LONG style = ::GetWindowLongW(w, GWL_STYLE);
    EXPECT_TRUE(style & WS_MAXIMIZEBOX);
    EXPECT_TRUE(style & WS_THICKFRAME);

    // The least a user can drag it to is the minimum's inner size.
    MINMAXINFO least{};
    ::SendMessageW(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&least));
    RECT frame{0, 0, 420, 520};
    ::AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(style), FALSE,
                               static_cast<DWORD>(::GetWindowLongW(w, GWL_EXSTYLE)),
                               ::GetDpiForWindow(w));
    EXPECT_EQ(least.ptMinTrackSize.x, frame.right - frame.left);
    EXPECT_EQ(least.ptMinTrackSize.y, frame.bottom - frame.top);

    HWND f = windowTitled(L"Fixed");
    ASSERT_TRUE(f);
    EXPECT_FALSE(wizard.visible());
    EXPECT_EQ(wizard.size(), (Size{560, 560}));
    LONG fixedStyle = ::GetWindowLongW(f, GWL_STYLE);
    EXPECT_FALSE(fixedStyle & WS_MAXIMIZEBOX);
    EXPECT_FALSE(fixedStyle & WS_THICKFRAME);
    EXPECT_TRUE(fixedStyle & WS_MINIMIZEBOX);
  });
}

// A size kept on a larger monitor opens within this one's work area, whole.
TEST(Win32Window, ASizeLargerThanTheMonitorOpensWithinItsWorkArea) {
  auto app = startApp("org.orvix.test.Large");
  ASSERT_TRUE(app);
  WindowOptions o;
  o.title = "Large";
  o.size = {4000, 3000};
  o.minimum = {420, 520};
  Window window = app->window(o);
  runWith(*app, [&] {
    HWND w = windowTitled(L"Large");
    ASSERT_TRUE(w);
    MONITORINFO m{};
    m.cbSize = sizeof m;
    ::GetMonitorInfoW(::MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &m);
    RECT r{};
    ::GetWindowRect(w, &r);
    EXPECT_GE(r.left, m.rcWork.left);
    EXPECT_GE(r.top, m.rcWork.top);
    EXPECT_LE(r.right, m.rcWork.right);
    EXPECT_LE(r.bottom, m.rcWork.bottom);
    EXPECT_GT(r.right - r.left, (m.rcWork.right - m.rcWork.left) * 9 / 10) << "it fills the width";
  });
}

TEST(Win32Window, ShowsHidesAndResizesFromAnyThread) {
  auto app = startApp("org.orvix.test.Sizes");
  ASSERT_TRUE(app);
  Window window = app->window({"Sizes", "/", {480, 565}, {}, true, true, true});
  std::mutex mu;
  std::vector<Size> seen;
  std::atomic<bool> onUiThread = true;
  const auto ui = std::this_thread::get_id();
  window.onResized([&](Size s) {
    onUiThread = onUiThread && std::this_thread::get_id() == ui;
    std::lock_guard lock(mu);
    seen.push_back(s);
  });
  runWith(*app, [&] {
    HWND w = windowTitled(L"Sizes");
    ASSERT_TRUE(w);
    EXPECT_FALSE(window.visible());
    window.show();
    EXPECT_TRUE(eventually([&] { return window.visible(); }));
    window.setSize({480, 625});
    EXPECT_TRUE(eventually([&] { return window.size() == Size{480, 625}; }));
    {
      std::lock_guard lock(mu);
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.back(), (Size{480, 625}));
    }
    window.hide();
    EXPECT_TRUE(eventually([&] { return !window.visible(); }));
    EXPECT_TRUE(eventually([&] { return !::IsWindowVisible(w); }));

    // A maximised window keeps its size.
    window.show();
    ::PostMessageW(w, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    ASSERT_TRUE(eventually([&] { return window.maximised(); }));
    Size full = window.size();
    window.setSize({500, 600});
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(window.size(), full);
  });
  EXPECT_TRUE(onUiThread);
}

TEST(Win32Window, ClosingAsksTheHookAndTheLastWindowEndsTheRun) {
  auto app = startApp("org.orvix.test.Closing");
  ASSERT_TRUE(app);
  Window window = app->window({"Closing", "/", {400, 400}, {}, false, true, true});
  std::atomic<int> asked = 0;
  std::atomic<bool> mayClose = false;
  window.onClosing([&] {
    ++asked;
    return mayClose.load();
  });
  std::thread driver([&] {
    HWND w = windowTitled(L"Closing");
    ASSERT_TRUE(w);
    ::PostMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_TRUE(eventually([&] { return asked == 1; }));
    EXPECT_TRUE(window.visible()) << "the hook said no";
    mayClose = true;
    ::PostMessageW(w, WM_CLOSE, 0, 0);
  });
  // No tray: the run ends with the last window.
  auto err = app->run();
  driver.join();
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(window.visible());
  EXPECT_EQ(window.size(), Size{});
}

TEST(Win32App, OnceEndedOperationsDoNothingAndQueriesFail) {
  auto app = startApp("org.orvix.test.Ended");
  ASSERT_TRUE(app);
  Window window = app->window({"Ended", "/", {300, 300}, {}, false, true, true});
  Tray tray = app->tray(trayImage(), "Ended");
  MenuItem item = tray.add("Item", [] {});
  std::stop_token life = app->life();
  runWith(*app, [] {});
  EXPECT_TRUE(life.stop_requested());
  std::thread other([&] {
    window.show();
    window.setSize({10, 10});
    item.setLabel("later");
    tray.setTitle("later");
    tray.remove();  // returns, though nothing is left to remove it
    EXPECT_FALSE(window.visible());
    EXPECT_EQ(window.size(), Size{});
    auto chosen = window.chooseFolder("Data folder", "");
    ASSERT_FALSE(chosen.ok());
    EXPECT_EQ(chosen.error().text, "cancelled by user");
    EXPECT_FALSE(app->open("https://orvix.example/").ok());
  });
  other.join();
}

TEST(Win32App, OpensOnlyWebAddresses) {
  auto app = startApp("org.orvix.test.Open");
  ASSERT_TRUE(app);
  for (const char* url : {"file:///C:/windows/system32/calc.exe", "C:\\windows\\notepad.exe",
                          "javascript:alert(1)", "mailto:a@b.example", "", "://x", "notepad"}) {
    auto err = app->open(url);
    ASSERT_FALSE(err.ok()) << url;
    EXPECT_EQ(err.error().text, std::string("not a web address: ") + url);
  }
}

// ---- the tray ----

// The open popup menu of this process, once it is up.
HWND openMenu() {
  HWND found = nullptr;
  eventually([&] {
    found = ::FindWindowW(L"#32768", nullptr);
    return found && ::IsWindowVisible(found);
  });
  return found;
}

std::wstring itemText(HMENU menu, UINT at) {
  wchar_t text[128] = {};
  ::GetMenuStringW(menu, at, text, 128, MF_BYPOSITION);
  return text;
}

// The tray's menu as a right click on its icon opens it: the icon's
// callback message, as the taskbar sends it with version 4.
void rightClickIcon(HWND appWindow) {
  ::PostMessageW(appWindow, WM_APP + 1, MAKEWPARAM(100, 100), MAKELPARAM(WM_CONTEXTMENU, 1));
}

TEST(Win32Tray, MenuShowsLabelChangesWhileOpenAndSkipsDisabledItems) {
  auto app = startApp("org.orvix.test.Menu");
  ASSERT_TRUE(app);
  Tray tray = app->tray(trayImage(), "Menu");
  std::atomic<int> opened = 0, quitted = 0, titled = 0;
  MenuItem title = tray.add("Orvix Node", [&] { ++titled; });
  title.setEnabled(false);
  tray.separator();
  tray.add("Open", [&] { ++opened; });
  tray.add("Quit", [&] { ++quitted; });
  runWith(*app, [&] {
    HWND owner = ::FindWindowW(L"OrvixNodeApp", L"org.orvix.test.Menu");
    ASSERT_TRUE(owner);
    rightClickIcon(owner);
    HWND popup = openMenu();
    ASSERT_TRUE(popup);
    auto menu = reinterpret_cast<HMENU>(::SendMessageW(popup, MN_GETHMENU, 0, 0));
    ASSERT_TRUE(menu);
    EXPECT_EQ(::GetMenuItemCount(menu), 4);
    EXPECT_EQ(itemText(menu, 0), L"Orvix Node");
    EXPECT_TRUE(::GetMenuState(menu, 0, MF_BYPOSITION) & MF_GRAYED);
    EXPECT_TRUE(::GetMenuState(menu, 1, MF_BYPOSITION) & MF_SEPARATOR);
    EXPECT_EQ(itemText(menu, 2), L"Open");

    title.setLabel("Orvix Node: R&D");
    EXPECT_TRUE(eventually([&] { return itemText(menu, 0) == L"Orvix Node: R&&D"; }))
        << "an ampersand shows as itself, not as an underline";

    // The keyboard reaches the disabled item first; Return on it does nothing.
    ::PostMessageW(popup, WM_KEYDOWN, VK_HOME, 0);
    ::PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
    std::this_thread::sleep_for(300ms);
    ::PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(eventually([&] { return !::IsWindowVisible(popup); }));

    rightClickIcon(owner);
    popup = openMenu();
    ASSERT_TRUE(popup);
    ::PostMessageW(popup, WM_KEYDOWN, VK_END, 0);
    ::PostMessageW(popup, WM_KEYDOWN, VK_UP, 0);
    ::PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_TRUE(eventually([&] { return opened == 1; }));
  });
  EXPECT_EQ(titled, 0);
  EXPECT_EQ(quitted, 0);
}

TEST(Win32Tray, BalloonClickRunsTheNoticeHook) {
  std::atomic<int> clicked = 0;
  auto app = startApp("org.orvix.test.Balloon", [&] { ++clicked; });
  ASSERT_TRUE(app);
  Tray tray = app->tray(trayImage(), "Balloon");
  runWith(*app, [&] {
    app->notify("n", "Orvix Node", "The node is offline");
    HWND owner = ::FindWindowW(L"OrvixNodeApp", L"org.orvix.test.Balloon");
    ASSERT_TRUE(owner);
    ::PostMessageW(owner, WM_APP + 1, 0, MAKELPARAM(NIN_BALLOONUSERCLICK, 1));
    EXPECT_TRUE(eventually([&] { return clicked == 1; }));
  });
}

// Whether the taskbar has the icon of owner: it takes a change, none here,
// only for an icon it has.
bool trayHasIcon(HWND owner) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = owner;
  d.uID = 1;
  return ::Shell_NotifyIconW(NIM_MODIFY, &d);
}

// A taskbar that is not ready yet, as at log-on: a window of the taskbar's
// class in front of the real one, on a thread of its own, that refuses
// every icon and counts the tries to add one.
class RefusingTaskbar {
 public:
  RefusingTaskbar() {
    std::promise<HWND> made;
    auto window = made.get_future();
    thread_ = std::thread([this, &made] {
      WNDCLASSW c{};
      c.lpfnWndProc = proc;
      c.hInstance = ::GetModuleHandleW(nullptr);
      c.lpszClassName = L"Shell_TrayWnd";
      ::RegisterClassW(&c);
      HWND w = ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, c.lpszClassName, L"", WS_POPUP,
                                 0, 0, 0, 0, nullptr, nullptr, c.hInstance, nullptr);
      ::SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      made.set_value(w);
      MSG m;
      while (::GetMessageW(&m, nullptr, 0, 0) > 0) ::DispatchMessageW(&m);
      ::UnregisterClassW(c.lpszClassName, c.hInstance);
    });
    window_ = window.get();
  }
  ~RefusingTaskbar() { end(); }
  RefusingTaskbar(const RefusingTaskbar&) = delete;
  RefusingTaskbar& operator=(const RefusingTaskbar&) = delete;

  // Whether the icons' calls come here rather than to the real taskbar.
  bool inFront() const {
    return window_ && ::FindWindowExW(nullptr, nullptr, L"Shell_TrayWnd", nullptr) == window_;
  }
  int adds() const { return adds_; }
  // Goes, and the real taskbar takes the calls.
  void end() {
    if (!thread_.joinable()) return;
    ::PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
  }

 private:
  static LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<RefusingTaskbar*>(::GetWindowLongPtrW(w, GWLP_USERDATA));
    switch (msg) {
      case WM_COPYDATA:
        if (self && reinterpret_cast<const COPYDATASTRUCT*>(lp)->dwData == NIM_ADD) ++self->adds_;
        return FALSE;
      case WM_CLOSE:
        ::DestroyWindow(w);
        return 0;
      case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(w, msg, wp, lp);
  }

  std::atomic<int> adds_ = 0;
  HWND window_ = nullptr;
  std::thread thread_;
};

TEST(Win32Tray, AnIconTheTaskbarRefusesIsAddedOnceItTakesIcons) {
  RefusingTaskbar refusing;
  ASSERT_TRUE(refusing.inFront()) << "icons would not come to the test's taskbar";
  auto app = startApp("org.orvix.test.Refused");
  ASSERT_TRUE(app);
  Tray tray = app->tray(trayImage(), "Refused");
  runWith(*app, [&] {
    HWND owner = ::FindWindowW(L"OrvixNodeApp", L"org.orvix.test.Refused");
    ASSERT_TRUE(owner);
    EXPECT_TRUE(eventually([&] { return refusing.adds() >= 2; })) << "not tried again";
    refusing.end();
    EXPECT_TRUE(eventually([&] { return trayHasIcon(owner); }));
  });
}

// What a restart does before it ends the process: the icon goes, and the
// taskbar's "TaskbarCreated" does not bring it back meanwhile.
TEST(Win32Tray, ARemovedIconStaysGone) {
  auto app = startApp("org.orvix.test.Removed");
  ASSERT_TRUE(app);
  Tray tray = app->tray(trayImage(), "Removed");
  runWith(*app, [&] {
    HWND owner = ::FindWindowW(L"OrvixNodeApp", L"org.orvix.test.Removed");
    ASSERT_TRUE(owner);
    ASSERT_TRUE(eventually([&] { return trayHasIcon(owner); }));
    tray.remove();
    EXPECT_FALSE(trayHasIcon(owner));
    ::PostMessageW(owner, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    tray.setTitle("After");
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(trayHasIcon(owner));
  });
}

// ---- the contract, as both forms keep it ----

class Contract : public ::testing::TestWithParam<test::ContractCase> {};

// The menu item that keys reach in the tray menu of the program's icon,
// which a right click opens: the icon's callback message, as the taskbar
// sends it.
void pickWithKeys(const test::Program& program, std::initializer_list<WPARAM> keys) {
  HWND owner = test::windowOf(program.pid(), L"OrvixNodeApp");
  ASSERT_TRUE(owner);
  rightClickIcon(owner);
  HWND popup = test::windowOf(program.pid(), L"#32768", 10s);
  ASSERT_TRUE(popup && eventually([&] { return ::IsWindowVisible(popup) != FALSE; }));
  for (WPARAM key : keys) ::PostMessageW(popup, WM_KEYDOWN, key, 0);
}

TEST_P(Contract, HoldsOnWin32) {
  const test::ContractCase& c = GetParam();
  Scratch dir;
  test::Program program(ORVIX_SHELL_CONTRACT_EXE, {c.name}, {}, dir / "stderr");
  auto log = [&] { return Scratch::read(dir / "stderr"); };
  auto printed = [&](const std::string& line) {
    std::string all = "\n" + log();
    return all.find("\n" + line + "\n") != std::string::npos ||
           all.find("\n" + line + "\r\n") != std::string::npos;
  };
  if (c.user != test::UserPart::none) {
    ASSERT_TRUE(eventually([&] { return printed("ready"); }, 60s)) << log();
  }
  if (c.user == test::UserPart::clickBothItems) {
    // The keyboard reaches the disabled item first; Return on it does nothing.
    pickWithKeys(program, {VK_HOME, VK_RETURN});
    std::this_thread::sleep_for(300ms);
    HWND popup = ::FindWindowW(L"#32768", nullptr);
    if (popup) ::PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(eventually([] {
      HWND open = ::FindWindowW(L"#32768", nullptr);
      return !open || !::IsWindowVisible(open);
    }));
    pickWithKeys(program, {VK_END, VK_RETURN});
  }
  // Each answer comes at once; one that waits for the ended loop never does.
  ASSERT_EQ(program.exitCode(120s), 0) << log();
  for (const auto& line : c.lines) EXPECT_TRUE(printed(line)) << line << " not in:\n" << log();
  for (const auto& line : c.without) EXPECT_FALSE(printed(line)) << line << " in:\n" << log();
  // The taskbar tells no one how often an icon changed: countIcons has no
  // reading here, and the case holds on Windows by what it printed.
}

INSTANTIATE_TEST_SUITE_P(Cases, Contract, ::testing::ValuesIn(test::contractCases()),
                         [](const auto& each) { return std::string(each.param.name); });

// ---- the folder dialog ----

// The dialog titled title, once it is on screen.
HWND dialogTitled(const std::wstring& title) {
  HWND found = nullptr;
  eventually([&] {
    return (found = ::FindWindowW(L"#32770", title.c_str())) && ::IsWindowVisible(found);
  });
  return found;
}

// The first visible edit field of a dialog: where a user types a name.
HWND nameField(HWND dialog) {
  HWND found = nullptr;
  ::EnumChildWindows(
      dialog,
      [](HWND h, LPARAM out) -> BOOL {
        wchar_t kind[32] = {};
        ::GetClassNameW(h, kind, 32);
        if (std::wstring_view(kind) != L"Edit" || !::IsWindowVisible(h)) return TRUE;
        *reinterpret_cast<HWND*>(out) = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

TEST(Win32FolderDialog, GivesTheTypedFolderOrCancelled) {
  Scratch dir;
  std::filesystem::create_directory(Scratch::local(dir / "Zoë data"));
  auto app = startApp("org.orvix.test.Dialog");
  ASSERT_TRUE(app);
  Window window = app->window({"Dialog", "/", {400, 400}, {}, false, true, true});
  runWith(*app, [&] {
    auto chosen = std::async(std::launch::async,
                             [&] { return window.chooseFolder("Data folder", dir.path()); });
    HWND dialog = dialogTitled(L"Data folder");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(::GetWindow(dialog, GW_OWNER), windowTitled(L"Dialog")) << "modal to the window";
    HWND name = nameField(dialog);
    ASSERT_TRUE(name);
    std::wstring typed = std::filesystem::path(Scratch::local(dir / "Zoë data")).wstring();
    ::SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed.c_str()));
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    ASSERT_EQ(chosen.wait_for(10s), std::future_status::ready);
    auto got = chosen.get();
    ASSERT_TRUE(got.ok()) << got.error().text;
    EXPECT_EQ(got.value(), dir / "Zoë data");

    auto cancelled =
        std::async(std::launch::async, [&] { return window.chooseFolder("Data folder", ""); });
    dialog = dialogTitled(L"Data folder");
    ASSERT_TRUE(dialog);
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    ASSERT_EQ(cancelled.wait_for(10s), std::future_status::ready);
    auto none = cancelled.get();
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().text, "cancelled by user");
  });
}

}  // namespace
}  // namespace orvix::shell
