// orvix-node.exe as a user starts it on Wine's desktop: its window, its tray
// icon and menu, a second start, a hidden start, and a machine without the
// web view runtime.
#include <windows.h>
// After <windows.h>, whose types these take.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fixtures/scratch.h"
#include "fixtures/wine_desktop.h"

namespace orvix {
namespace {

using namespace std::chrono_literals;
using test::broughtUp;
using test::eventually;
using test::Program;
using test::Scratch;
using test::windowOf;

constexpr UINT trayMessage = WM_APP + 1;

using Vars = std::vector<std::pair<std::wstring, std::wstring>>;

// The dashboard in a user's folders of the test's own, with no helper service.
class Dashboard {
 public:
  explicit Dashboard(const std::wstring& hidden = L"", Vars more = {})
      : program_(ORVIX_NODE_EXE, {}, vars(hidden, std::move(more)), dir_ / "stderr") {}

  const Program& program() const { return program_; }
  // Its dashboard window, once made.
  HWND window() const { return windowOf(program_.pid(), L"OrvixNodeWindow"); }
  // Its own hidden window, which the tray icon speaks to.
  HWND trayOwner() const { return windowOf(program_.pid(), L"OrvixNodeApp"); }
  std::string err() const { return Scratch::read(dir_ / "stderr"); }
  const Scratch& dir() const { return dir_; }

  static std::wstring wide(const std::string& s) {
    return std::filesystem::path(Scratch::local(s)).wstring();
  }

 private:
  Vars vars(const std::wstring& hidden, Vars more) const {
    more.insert(more.end(), {{L"AppData", wide(dir_.path())},
                             {L"LocalAppData", wide(dir_.path())},
                             {L"ORVIX_HELPER_SOCK", wide(dir_ / "none.sock")},
                             {L"ORVIX_GUI_HIDDEN", hidden}});
    return more;
  }

  Scratch dir_;
  Program program_;
};

// The popup menu of process pid once it is on screen.
HWND menuOf(DWORD pid) {
  HWND menu = windowOf(pid, L"#32768", 10s);
  if (menu && !eventually([&] { return ::IsWindowVisible(menu) != FALSE; })) return nullptr;
  return menu;
}

// Opens the tray menu as a right click on the icon does, through the
// icon's callback message as the taskbar sends it, and picks the item that
// keys reach.
void pickFromTrayMenu(const Dashboard& d, std::initializer_list<WPARAM> keys) {
  HWND owner = d.trayOwner();
  ASSERT_TRUE(owner);
  ::PostMessageW(owner, trayMessage, MAKEWPARAM(50, 50), MAKELPARAM(WM_CONTEXTMENU, 1));
  HWND menu = menuOf(d.program().pid());
  ASSERT_TRUE(menu) << "no menu came";
  for (WPARAM key : keys) ::PostMessageW(menu, WM_KEYDOWN, key, 0);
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

TEST(Dashboard, ShowsItsWindowAndTrayIcon) {
  Dashboard d;
  HWND window = d.window();
  ASSERT_TRUE(window);
  EXPECT_TRUE(eventually([&] { return broughtUp(window); }));
  wchar_t title[64] = {};
  ::GetWindowTextW(window, title, 64);
  EXPECT_STREQ(title, L"Orvix Node");
  // Wine's own tray window docks the icon, and shows once it has one.
  EXPECT_TRUE(eventually([&] { return trayHasIcon(d.trayOwner()); }));
  HWND tray = ::FindWindowW(nullptr, L"Wine System Tray");
  ASSERT_TRUE(tray);
  EXPECT_TRUE(::IsWindowVisible(tray));
  EXPECT_TRUE(d.program().running());
}

// Explorer, started anew, has no icon of before; it says so to every
// top-level window with the "TaskbarCreated" message.
TEST(Dashboard, TrayIconComesBackWhenTheTaskbarStartsAnew) {
  Dashboard d(L"1");
  HWND owner = d.trayOwner();
  ASSERT_TRUE(owner);
  ASSERT_TRUE(eventually([&] { return trayHasIcon(owner); }));
  NOTIFYICONDATAW gone{};
  gone.cbSize = sizeof gone;
  gone.hWnd = owner;
  gone.uID = 1;
  ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &gone));
  ASSERT_FALSE(trayHasIcon(owner));
  ::PostMessageW(owner, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(eventually([&] { return trayHasIcon(owner); }));
}

TEST(Dashboard, ClosingHidesTheWindowAndAClickOnTheIconBringsItBack) {
  Dashboard d;
  HWND window = d.window();
  ASSERT_TRUE(window);
  ASSERT_TRUE(eventually([&] { return ::IsWindowVisible(window) != FALSE; }));
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(eventually([&] { return !::IsWindowVisible(window); }));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(d.program().running());
  EXPECT_TRUE(::IsWindow(window)) << "closed, not hidden";
  // The first close tells, in a balloon of the icon, where the app went,
  // and keeps that it did.
  std::string settings = d.dir() / "orvix-node/settings.json";
  EXPECT_TRUE(eventually([&] {
    return Scratch::read(settings).find(R"("trayNotice":true)") != std::string::npos;
  })) << Scratch::read(settings);
  test::shot(::GetDesktopWindow(), "tray-notice");

  ::PostMessageW(d.trayOwner(), trayMessage, MAKEWPARAM(50, 50), MAKELPARAM(NIN_SELECT, 1));
  EXPECT_TRUE(eventually([&] { return broughtUp(window); }));
}

TEST(Dashboard, ASecondStartBringsUpTheFirstAndEnds) {
  Dashboard first;
  HWND window = first.window();
  ASSERT_TRUE(window);
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(eventually([&] { return !::IsWindowVisible(window); }));

  Dashboard second;
  EXPECT_EQ(second.program().exitCode(), 0);
  EXPECT_TRUE(eventually([&] { return broughtUp(window); }));
  EXPECT_TRUE(first.program().running());
}

// A cold machine's runtime may keep the first start from its message loop
// for many seconds (here: the runtime's entry point returns after fifteen);
// a second start meanwhile waits for it, and its window comes up once made,
// though the first started hidden.
TEST(Dashboard, ASecondStartDuringASlowFirstStartWaitsAndBringsItUp) {
  Dashboard first(L"1", {{L"ORVIX_STAND_IN_SLOW", L"15000"}});
  ASSERT_TRUE(first.trayOwner()) << "no application window while the runtime starts";
  EXPECT_FALSE(windowOf(first.program().pid(), L"OrvixNodeWindow", 0ms)) << "not so slow a start";

  Dashboard second;
  EXPECT_EQ(second.program().exitCode(40s), 0);
  EXPECT_EQ(second.err(), "");
  HWND window = first.window();
  ASSERT_TRUE(window);
  EXPECT_TRUE(eventually([&] { return broughtUp(window); })) << "the second start was lost";
}

// A first start that does not answer for longer than any start takes (its
// runtime's entry point holds it for two minutes): the second says so.
TEST(Dashboard, ASecondStartSaysSoWhenTheFirstDoesNotAnswer) {
  Dashboard first(L"1", {{L"ORVIX_STAND_IN_SLOW", L"120000"}});
  ASSERT_TRUE(first.trayOwner());
  Dashboard second;
  HWND box = windowOf(second.program().pid(), L"#32770", 90s);
  ASSERT_TRUE(box) << "no message box came";
  ASSERT_TRUE(eventually([&] { return ::IsWindowVisible(box) != FALSE; }));
  ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  EXPECT_EQ(second.program().exitCode(), 1);
  std::string err = second.err();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find(" the running Orvix Node does not answer"), std::string::npos) << err;
}

struct HiddenCase {
  const wchar_t* value;
  bool hidden;
};

void PrintTo(const HiddenCase& c, std::ostream* os) {
  *os << '"' << std::filesystem::path(c.value).string() << '"';
}

class HiddenStart : public ::testing::TestWithParam<HiddenCase> {};

TEST_P(HiddenStart, OnlyTheDigitOneHidesTheWindow) {
  Dashboard d(GetParam().value);
  HWND window = d.window();
  ASSERT_TRUE(window);
  if (GetParam().hidden) {
    // Its tray icon is there: the start is done, and the window stays hidden.
    ASSERT_TRUE(eventually([&] { return trayHasIcon(d.trayOwner()); }));
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(::IsWindowVisible(window));
  } else {
    EXPECT_TRUE(eventually([&] { return ::IsWindowVisible(window) != FALSE; }));
  }
}

INSTANTIATE_TEST_SUITE_P(Values, HiddenStart,
                         ::testing::Values(HiddenCase{L"1", true}, HiddenCase{L"01", false},
                                           HiddenCase{L" 1", false}, HiddenCase{L"yes", false},
                                           HiddenCase{L"", false}));

TEST(Dashboard, TrayMenuOpensTheWindowAndQuits) {
  Dashboard d(L"1");
  HWND window = d.window();
  ASSERT_TRUE(window);
  // "Open" is the first item after the disabled title and a separator.
  pickFromTrayMenu(d, {VK_HOME, VK_DOWN, VK_RETURN});
  EXPECT_TRUE(eventually([&] { return broughtUp(window); }));

  // "Quit" is the last.
  pickFromTrayMenu(d, {VK_END, VK_RETURN});
  EXPECT_EQ(d.program().exitCode(), 0);
  EXPECT_EQ(d.err(), "");
}

// taskkill without /F closes each of a process's top-level windows.
TEST(Dashboard, AClosedApplicationWindowQuitsAsTheMenusQuitDoes) {
  Dashboard d(L"1");
  HWND owner = d.trayOwner();
  ASSERT_TRUE(eventually([&] { return (owner = d.trayOwner()) != nullptr; }));
  ASSERT_TRUE(::PostMessageW(owner, WM_CLOSE, 0, 0));
  EXPECT_EQ(d.program().exitCode(), 0);
  EXPECT_EQ(d.err(), "");
}

// A resource of a program file, read without running it.
std::string resourceOf(const std::string& program, LPCWSTR type, LPCWSTR name) {
  HMODULE file = ::LoadLibraryExW(Dashboard::wide(program).c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!file) return {};
  std::string bytes;
  if (HRSRC found = ::FindResourceW(file, name, type)) {
    const void* data = ::LockResource(::LoadResource(file, found));
    if (data) bytes.assign(static_cast<const char*>(data), ::SizeofResource(file, found));
  }
  ::FreeLibrary(file);
  return bytes;
}

// A text of a program's version resource, such as "FileVersion".
std::wstring versionText(const std::string& program, const std::wstring& name) {
  std::wstring path = Dashboard::wide(program);
  DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), nullptr);
  std::string info(size, '\0');
  if (!size || !::GetFileVersionInfoW(path.c_str(), 0, size, info.data())) return {};
  wchar_t* text = nullptr;
  UINT length = 0;
  std::wstring key = L"\\StringFileInfo\\040904B0\\" + name;
  if (!::VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&text), &length))
    return {};
  return std::wstring(text, length > 0 ? length - 1 : 0);
}

TEST(Programs, CarryTheirIconVersionAndManifest) {
  for (const char* program : {ORVIX_NODE_EXE, ORVIX_NODE_SETUP_EXE}) {
    SCOPED_TRACE(program);
    EXPECT_FALSE(resourceOf(program, RT_GROUP_ICON, MAKEINTRESOURCEW(1)).empty()) << "no icon";
    std::string manifest = resourceOf(program, RT_MANIFEST, MAKEINTRESOURCEW(1));
    EXPECT_NE(manifest.find("PerMonitorV2"), std::string::npos);
    EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(manifest.find(R"(level="asInvoker")"), std::string::npos);
    EXPECT_EQ(versionText(program, L"FileVersion"), L"" ORVIX_SERIAL_TEXT);
    EXPECT_EQ(versionText(program, L"ProductName"), L"Orvix Node");
  }
}

TEST(Dashboard, ItsWindowIsAwareOfEachMonitorsDpi) {
  Dashboard d;
  HWND window = d.window();
  ASSERT_TRUE(window);
  EXPECT_EQ(::GetAwarenessFromDpiAwarenessContext(::GetWindowDpiAwarenessContext(window)),
            DPI_AWARENESS_PER_MONITOR_AWARE);
}

// The texts of a message box's visible controls.
std::vector<std::wstring> boxTexts(HWND box) {
  std::vector<std::wstring> texts;
  ::EnumChildWindows(
      box,
      [](HWND h, LPARAM all) -> BOOL {
        wchar_t text[512] = {};
        if (::IsWindowVisible(h) && ::GetWindowTextW(h, text, 512) > 0)
          reinterpret_cast<std::vector<std::wstring>*>(all)->push_back(text);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

// A machine without the runtime: as Microsoft's loader does, the program
// takes a fixed-version runtime folder from the environment where one is
// named, and this one is empty. The user is asked whether to get it (the
// answer No here: Yes would start a browser on the test's machine).
TEST(Dashboard, WithoutTheRuntimeAsksToGetItAndEndsWithOne) {
  Scratch empty;
  Dashboard d(L"", {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", Dashboard::wide(empty.path())}});
  HWND box = windowOf(d.program().pid(), L"#32770");
  ASSERT_TRUE(box) << "no message box came";
  ASSERT_TRUE(eventually([&] { return ::IsWindowVisible(box) != FALSE; }));
  wchar_t caption[64] = {};
  ::GetWindowTextW(box, caption, 64);
  EXPECT_STREQ(caption, L"Orvix Node");
  bool asked = false;
  for (const auto& text : boxTexts(box)) {
    asked = asked || (text.starts_with(L"Orvix Node shows its windows with the Microsoft Edge "
                                       L"WebView2 Runtime, which is not installed") &&
                      text.ends_with(L"Open Microsoft's download page for it in your browser?"));
  }
  EXPECT_TRUE(asked);
  EXPECT_TRUE(::GetDlgItem(box, IDYES) && ::GetDlgItem(box, IDNO)) << "no Yes and No to answer";
  EXPECT_TRUE(d.program().running()) << "it waits for the user";
  EXPECT_FALSE(windowOf(d.program().pid(), L"OrvixNodeWindow", 0ms)) << "no window without it";

  ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), 0);
  EXPECT_EQ(d.program().exitCode(), 1);
  std::string err = d.err();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("the Microsoft Edge WebView2 Runtime is needed"), std::string::npos) << err;
}

}  // namespace
}  // namespace orvix
