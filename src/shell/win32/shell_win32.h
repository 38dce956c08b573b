// Inside the Win32 window shell: shared by shell_win32.cpp and its
// neighbours, never included elsewhere.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "os/text_windows.h"
#include "shell/shell_platform.h"
#include "shell/win32/shell_win32_webview.h"

namespace orvix::shell {

// The messages of the application's own window.
enum : UINT {
  tasksMessage = WM_APP,     // the task queue has work
  trayMessage = WM_APP + 1,  // the tray icon's callback
};

// Wakes the task queue by tasksMessage to the application's window, which
// every message loop of the user-interface thread (ours, a menu's, a
// dialog's) dispatches.
class MessageWake : public Wake {
 public:
  explicit MessageWake(const Shell& shell) : shell_(shell) {}
  bool wake(UiLoop& loop) override;

 private:
  const Shell& shell_;
};

// Destroys an icon or a menu when it goes out of scope.
struct IconFree {
  void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
using Icon = std::unique_ptr<std::remove_pointer_t<HICON>, IconFree>;
struct MenuFree {
  void operator()(HMENU menu) const { ::DestroyMenu(menu); }
};
using Menu = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuFree>;

struct FormApp {
  std::wstring id;
  win::Handle instance;   // the single-instance mutex, held while the application lives
  HWND window = nullptr;  // the application's own, hidden
  UINT taskbarCreated = 0;
  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<WebPages> pages;
  bool quitOnEnd = false;   // the session's end and a close asked of the application quit
  bool closeAsked = false;  // a close came while the application came up
  bool comStarted = false;
};

struct FormWindow {
  Window::State* state = nullptr;
  HWND hwnd = nullptr;  // null once destroyed
  std::unique_ptr<WebView> view;
  Size minimum;
};

struct FormTray {
  Tray::State* state = nullptr;
  HWND owner = nullptr;  // the application's window, which gets the icon's messages
  Icon icon;
  std::wstring tip;
  Menu menu;
};

// The application window's messages; false for those it leaves to the default.
bool handleAppMessage(Shell& shell, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);

// The application window's class, found by a second start through the
// identifier, its title.
inline const wchar_t* const appClass = L"OrvixNodeApp";

// Single instance: whether this process holds the identifier, or else the
// process that holds it has been told of this start, or it did not answer
// for as long as it may take to come up.
enum class Instance { first, told, silent };
Instance takeInstance(FormApp& app);
// What the copy data of a start asks of this process; none when it is no
// start of ours.
std::optional<Ask> startAsks(const FormApp& app, LPARAM data);

// The tray: adds the icon to the taskbar (again, after Explorer restarted),
// trying again on trayTimer while the taskbar refuses it; handles the icon's
// callback message; removes the icon at the end.
inline constexpr UINT_PTR trayTimer = 1;
void showTray(FormTray& tray);
void onTray(Shell& shell, WPARAM wp, LPARAM lp);
// Shows a balloon from the tray icon; nothing without one.
void balloon(Tray::State& tray, const std::string& title, const std::string& body);

// Shows a window, restoring it when minimised, and gives it the foreground
// and the focus. Windows lets a process take the foreground only when it
// has it or was allowed it: a click on its tray icon or menu, or a second
// start that allowed it, does.
void bringUp(HWND hwnd);

// Asks whether to open the runtime's download page, and has open open it
// on Yes; a failure to is logged.
void askForRuntime(const std::string& program,
                   const std::function<Status(const std::string& url)>& open);

}  // namespace orvix::shell
