// Inside the Win32 window shell: shared by shell_win32.cpp and its
// neighbours, never included elsewhere.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/http.h"
#include "os/text_windows.h"
#include "shell/shell.h"
#include "shell/shell_platform.h"
#include "shell/win32/shell_win32_webview.h"

namespace orvix::shell {

// The messages of the application's own window.
enum : UINT {
  tasksMessage = WM_APP,     // the task queue has work
  trayMessage = WM_APP + 1,  // the tray icon's callback
};

class Shell;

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

struct Window::State : WindowHooks {
  std::shared_ptr<UiLoop> ui;
  Shell* shell = nullptr;
  HWND hwnd = nullptr;  // null once destroyed
  std::unique_ptr<WebView> view;
  Size minimum;
  std::vector<std::weak_ptr<Choice>> choices;
};

struct MenuItem::State {
  std::shared_ptr<UiLoop> ui;
  HMENU menu = nullptr;  // null once the tray is gone
  UINT command = 0;
  bool enabled = true;
  std::function<void()> onClick;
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

struct Tray::State {
  std::shared_ptr<UiLoop> ui;
  HWND owner = nullptr;  // the application's window, which gets the icon's messages
  std::vector<unsigned char> png;
  Icon icon;
  std::wstring tip;
  Menu menu;
  std::vector<std::shared_ptr<MenuItem::State>> items;
  bool shown = false;    // the taskbar has the icon
  bool removed = false;  // taken away for good: the process is about to end
};

class Shell {
 public:
  std::shared_ptr<UiLoop> ui = std::make_shared<UiLoop>(std::make_unique<MessageWake>(*this));
  std::wstring id;
  win::Handle instance;   // the single-instance mutex, held while the application lives
  HWND window = nullptr;  // the application's own, hidden
  UINT taskbarCreated = 0;
  std::shared_ptr<Runtime> runtime;
  std::unique_ptr<WebPages> pages;
  std::stop_source life;
  std::function<void()> secondStart;
  std::function<void()> noticeClicked;
  std::vector<std::shared_ptr<Window::State>> windows;
  std::shared_ptr<Tray::State> tray;
  bool quitOnEnd = false;   // the session's end and a close asked of the application quit
  bool closeAsked = false;  // a close came while the application came up
  bool comStarted = false;

  ~Shell();
  // What run() leaves behind: no more work for the loop, no dialog waited on.
  void end();
  // Run quits once no window is left, unless a tray keeps it.
  void windowGone();
  // The application window's messages; false for those it leaves to the default.
  bool handle(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
};

// The application window's class, found by a second start through the
// identifier, its title.
inline const wchar_t* const appClass = L"OrvixNodeApp";

// Single instance: whether this process holds the identifier, or else the
// process that holds it has been told of this start, or it did not answer
// for as long as it may take to come up.
// A quit asked where none holds the identifier is told to no one.
enum class Instance { first, told, silent };
Instance takeInstance(Shell& shell, Ask ask);
// What the copy data of a start asks of this process; none when it is no
// start of ours.
std::optional<Ask> startAsks(const Shell& shell, LPARAM data);

// The tray: adds the icon to the taskbar (again, after Explorer restarted),
// trying again on trayTimer while the taskbar refuses it; handles the icon's
// callback message; removes the icon at the end.
inline constexpr UINT_PTR trayTimer = 1;
void showTray(Tray::State& tray);
void onTray(Shell& shell, WPARAM wp, LPARAM lp);
void removeTray(Tray::State& tray);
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

// The folder dialog, modal to owner, on the user-interface thread.
Result<std::string> pickFolder(HWND owner, const std::string& title, const std::string& start);

}  // namespace orvix::shell
