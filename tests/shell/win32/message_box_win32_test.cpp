/*
 * Puts up real message boxes and answers them from outside, as a user would. The call that shows a
 * box blocks until it is answered, so each test runs it on a second thread and finds the box by
 * its title. It then reads the visible controls, posts a button's WM_COMMAND and waits for the
 * call to return.
 */
#include <windows.h>
// After <windows.h>, whose types it takes.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "shell/message_box.h"
#include "shell/win32/shell_win32.h"

namespace orvix {
namespace {

using namespace std::chrono_literals;

struct Control {
  HWND hwnd;
  std::wstring kind;
  std::wstring text;
  LONG style;
};

// The controls of a window that a user sees: hidden ones may stand unused
// in the box.
std::vector<Control> visibleControls(HWND window) {
  std::vector<Control> found;
  ::EnumChildWindows(
      window,
      [](HWND h, LPARAM all) -> BOOL {
        // Hidden controls are passed over with TRUE too, as FALSE would end the enumeration.
        if (!(::GetWindowLongW(h, GWL_STYLE) & WS_VISIBLE)) return TRUE;
        // Text beyond 511 characters is cut, which would fail a check of how a longer text ends.
        wchar_t kind[64] = {}, text[512] = {};
        ::GetClassNameW(h, kind, 64);
        ::GetWindowTextW(h, text, 512);
        // The callback can capture nothing, so the vector comes through the LPARAM.
        reinterpret_cast<std::vector<Control>*>(all)->push_back(
            {h, kind, text, ::GetWindowLongW(h, GWL_STYLE)});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// The dialog box titled title once it is shown, set up whole.
HWND dialogTitled(const std::wstring& title) {
  // Up to 1000 looks 10 ms apart, so about ten seconds before it gives null.
  for (int i = 0; i < 1000; ++i) {
    HWND h = ::FindWindowW(L"#32770", title.c_str());
    if (h && ::IsWindowVisible(h)) return h;
    ::Sleep(10);
  }
  return nullptr;
}

TEST(ErrorBox, ShowsTheTextWithTheErrorIconAndOnlyOk) {
  // The future's destructor waits for the thread, so the box has to be answered before the test
  // can end.
  auto shown = std::async(std::launch::async, [] {
    shell::messageBox("Orvix Node Ærø", "mkdir C:\\Zoë\\日本: Access denied.");
  });
  // Spelled in code points, so the box is found only if the narrow title was converted rightly.
  HWND box = dialogTitled(L"Orvix Node \u00c6r\u00f8");
  ASSERT_TRUE(box) << "no message box came";

  bool text = false, errorIcon = false;
  std::vector<int> buttons;
  for (const auto& c : visibleControls(box)) {
    if (c.kind == L"Static" && c.text == L"mkdir C:\\Zo\u00eb\\\u65e5\u672c: Access denied.")
      text = true;
    // The mask leaves out the style's other bits. The handles can be compared because LoadIconW
    // with a null instance gives the shared system icon.
    if (c.kind == L"Static" && (c.style & SS_TYPEMASK) == SS_ICON)
      errorIcon = reinterpret_cast<HICON>(::SendMessageW(c.hwnd, STM_GETICON, 0, 0)) ==
                  ::LoadIconW(nullptr, IDI_ERROR);
    if (c.kind == L"Button") buttons.push_back(::GetDlgCtrlID(c.hwnd));
  }
  EXPECT_TRUE(text);
  EXPECT_TRUE(errorIcon);
  EXPECT_EQ(buttons, std::vector<int>{IDOK});

  EXPECT_EQ(shown.wait_for(200ms), std::future_status::timeout) << "it returned while shown";
  ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  EXPECT_EQ(shown.wait_for(10s), std::future_status::ready);
}

struct Answer {
  const char* name;
  int button;
  bool opened;
};

void PrintTo(const Answer& c, std::ostream* out) {
  *out << c.name;
}

class RuntimeQuestion : public ::testing::TestWithParam<Answer> {};

// Without the web view's runtime the user is asked, not told: what is
// missing, why, and whether to get it; only Yes opens the download page.
TEST_P(RuntimeQuestion, OffersMicrosoftsDownloadPage) {
  // A title of each case's own: the cases may run side by side.
  std::string program = std::string("Orvix Asks ") + GetParam().name;
  // Widening char by char holds only for ASCII, which the case names must keep to.
  std::wstring title(program.begin(), program.end());
  // Filled on the other thread and read only once asked is ready, so it needs no lock.
  std::vector<std::string> opened;
  auto asked = std::async(std::launch::async, [&] {
    shell::askForRuntime(program, [&](const std::string& url) {
      opened.push_back(url);
      return Status{};
    });
  });
  HWND box = dialogTitled(title);
  ASSERT_TRUE(box) << "no question came";

  bool text = false, warning = false;
  std::vector<int> buttons;
  for (const auto& c : visibleControls(box)) {
    // Only the start and the end are compared; the wording between them may change.
    if (c.kind == L"Static" &&
        c.text.starts_with(title + L" shows its windows with the Microsoft Edge WebView2 "
                                   L"Runtime, which is not installed on this computer.") &&
        c.text.ends_with(L"Open Microsoft's download page for it in your browser?"))
      text = true;
    if (c.kind == L"Static" && (c.style & SS_TYPEMASK) == SS_ICON)
      warning = reinterpret_cast<HICON>(::SendMessageW(c.hwnd, STM_GETICON, 0, 0)) ==
                ::LoadIconW(nullptr, IDI_WARNING);
    if (c.kind == L"Button") buttons.push_back(::GetDlgCtrlID(c.hwnd));
  }
  EXPECT_TRUE(text);
  EXPECT_TRUE(warning);
  // Order counts here: Yes has to be enumerated before No.
  EXPECT_EQ(buttons, (std::vector<int>{IDYES, IDNO}));

  ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(GetParam().button, BN_CLICKED), 0);
  ASSERT_EQ(asked.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(
      opened,
      GetParam().opened
          ? std::vector<std::string>{"https://developer.microsoft.com/microsoft-edge/webview2/"}
          : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Answers, RuntimeQuestion,
                         ::testing::Values(Answer{"Yes", IDYES, true}, Answer{"No", IDNO, false}),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace orvix
