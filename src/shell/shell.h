// The window shell: the application with its single-instance lock, windows
// that show the program's own pages, the tray icon and its menu, the folder
// dialog, the default browser and the message box. shell.cpp defines every
// operation here once; gtk/shell_gtk*.cpp on Linux and win32/shell_win32*.cpp
// on Windows fill in the toolkit's steps (shell_platform.h); nothing of
// either toolkit is seen outside its own files.
//
// The windows' pages are light or dark as the desktop says where it says so
// (the settings portal's colour scheme, followed while the program runs),
// and as the toolkit's own theme has it elsewhere.
//
// Threads: the thread that calls App::start is the user-interface thread and
// must call run(). Every other operation may be called from any thread: the
// shell carries it over to the user-interface loop and, where it gives an
// answer, waits for it. Once the application has ended, operations do
// nothing and queries give their failure value. Handlers given to the shell
// (second start, notification click, closing, resized, menu clicks) run on the user-interface
// thread and must not wait for other threads; page requests run on a bounded
// pool of worker threads, several at once.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "base/http.h"

namespace orvix::shell {

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// What a start asks of the process that holds the identifier already.
enum class Ask {
  show,  // shows its first window and gives it the focus: a second start
  quit,  // quits it; where none holds the identifier, nothing starts
};

struct AppOptions {
  std::string name;     // the application's name, as the desktop shows it
  std::string id;       // single-instance identifier, reverse-domain ("org.orvix.Node")
  http::Handler pages;  // answers every request of the pages, on worker threads
  // Runs in the first process when the program is started again with the
  // same identifier; the second process ends with status 0. None: ignored.
  std::function<void()> secondStart;
  // Runs when the user clicks one of the application's notifications. None:
  // the click only closes it.
  std::function<void()> noticeClicked;
  Ask ask = Ask::show;
};

struct WindowOptions {
  std::string title;
  std::string page = "/";  // the path of the page it opens at
  Size size{800, 600};
  Size minimum;  // zero: no minimum
  bool hidden = false;
  bool resizable = true;
  bool maximisable = true;
};

class Shell;

// A window showing the program's pages; it lives as long as its application.
// Navigation to anything but the program's own pages, and new windows, are
// refused; web addresses among them go to the default browser.
class Window {
 public:
  void show();
  void hide();
  // Shows the window, raises it and gives it the keyboard focus.
  void focus();
  // False also once the window or its application is gone.
  bool visible() const;
  bool maximised() const;
  bool fullScreen() const;
  // The inner size in the desktop's logical pixels; zero once gone.
  Size size() const;
  // Asks for an inner size; the desktop may give another. A maximised or
  // full-screen window keeps its size.
  void setSize(Size size);
  // Runs whenever the window's size has changed. Set before run().
  void onResized(std::function<void(Size)> handler);
  // Runs when the user asks to close the window; returning false keeps it
  // open. Without a hook the window closes. Set before run().
  void onClosing(std::function<bool()> mayClose);
  // The native folder chooser, modal to this window, for one folder; new
  // folders may be made in it. Opens in start when that is an existing
  // folder. Waits for the user; gives the chosen folder's absolute path, or
  // the error "cancelled by user" for any close without a choice. Not on the
  // user-interface thread.
  Result<std::string> chooseFolder(const std::string& title, const std::string& start);

 public:
  struct State;  // the toolkit's side, seen only there

 private:
  friend class App;
  explicit Window(std::shared_ptr<State> state) : s_(std::move(state)) {}
  std::shared_ptr<State> s_;
};

// One item of the tray menu.
class MenuItem {
 public:
  // Shows at once, also in an open menu.
  void setLabel(const std::string& label);
  // A disabled item is greyed and its click does nothing.
  void setEnabled(bool enabled);

 public:
  struct State;  // the toolkit's side, seen only there

 private:
  friend class Tray;
  explicit MenuItem(std::shared_ptr<State> state) : s_(std::move(state)) {}
  std::shared_ptr<State> s_;
};

// The application's icon in the desktop's tray (status notifier) with its
// menu. On Linux the menu is all; on Windows the title is the icon's tooltip
// and a left click on it shows the application's first window and gives it
// the focus, as Windows users expect of a tray icon.
class Tray {
 public:
  // Appends a text item; onClick runs on the user-interface thread.
  MenuItem add(const std::string& label, std::function<void()> onClick);
  void separator();
  // The icon's title, which the desktop may show on hovering it (Windows
  // shows its first 127 characters).
  void setTitle(const std::string& title);
  // Shows the image (PNG) as the icon from now on; the image it shows
  // already changes nothing. Each image goes to the desktop under a name of
  // its own, so that no desktop keeps showing an earlier one.
  void setImage(std::span<const unsigned char> png);
  // Runs with whether the desktop shows the icon: once it has said, and
  // again at every change (on Linux, a status notifier host that comes or
  // goes). Set before run(), on the user-interface thread.
  void onShown(std::function<void(bool)> shown);
  // Takes the icon off the desktop for good and waits until it is gone:
  // for a process that is about to end at once, whose icon would otherwise
  // stay behind.
  void remove();

 public:
  struct State;  // the toolkit's side, seen only there

 private:
  friend class App;
  explicit Tray(std::shared_ptr<State> state) : s_(std::move(state)) {}
  std::shared_ptr<State> s_;
};

class App {
 public:
  // Opens the display and takes the single-instance identifier. When another
  // process holds it, that process is told of this start (options.ask) and
  // the result is null: the caller ends with status 0. A quit asked where
  // none holds it is null too, and nothing starts. Without a session bus the
  // application runs as a lone instance and says so in one log line. Fails
  // when there is no display (a quit needs none), and with "the running NAME does not answer"
  // when the process holding the identifier does not answer in time (it is
  // frozen, say). Call once, on the thread that will run it.
  static Result<std::unique_ptr<App>> start(AppOptions options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // A window opening at options.page; shown at once unless options.hidden.
  // Call before run(), on the user-interface thread.
  Window window(const WindowOptions& options);
  // The tray icon with the image (PNG) and a title, and an empty menu. Call
  // before run(), on the user-interface thread.
  Tray tray(std::span<const unsigned char> png, const std::string& title);

  // Runs the user-interface loop until quit() or, without a tray, until the
  // last window has closed. On the user-interface thread only.
  Status run();
  // Ends run(); from any thread.
  void quit();
  // From now on the system's requests to end the program end run() as quit()
  // does, so that background tasks end with the application's life: SIGTERM
  // and SIGINT (a log-out, Ctrl-C); on Windows the session's end and a close
  // asked of the application (taskkill without /F). Call before run(), on the
  // user-interface thread.
  void quitOnSignals();
  // Stops when the application ends: background tasks end with it.
  std::stop_token life() const;
  // Sends a desktop notification as the application's own, so that the
  // desktop's settings for the application (muting it among them) apply. One
  // with the id of a notification still shown takes its place. Title and
  // body are plain text, shown as they are, markup and all. Does nothing
  // where there is no session bus or nothing shows notifications.
  void notify(const std::string& id, const std::string& title, const std::string& body);
  // Hands a web address (http or https) to the user's default browser and
  // does not wait for it; fails when it is no web address or no browser
  // could be started.
  Status open(const std::string& url);

 private:
  explicit App(std::unique_ptr<Shell> shell);
  std::unique_ptr<Shell> shell_;
};

}  // namespace orvix::shell
