// Inside the window shell: the portable middle (shell.cpp), which defines
// every public operation once with its thread contract, and the short list
// of toolkit steps each form supplies (gtk/shell_gtk*.cpp,
// win32/shell_win32*.cpp). The steps run on the user-interface thread and
// know nothing of threads, of the end or of the rules written here. Included
// only by the shell's own files and their tests.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/http.h"
#include "base/pool.h"
#include "shell/shell.h"

namespace orvix::shell {

// Page requests run on this many workers: enough for a handler waiting on a
// slow helper not to hold the others up; requests beyond these wait their
// turn.
inline constexpr size_t pageWorkers = 6;

// What the folder dialog gives for any close without a choice.
inline const char* const cancelled = "cancelled by user";

// One folder dialog's answer, given once: by the user or by the end. On the
// user-interface thread.
struct Choice {
  std::promise<Result<std::string>> answer;
  bool given = false;
  void give(Result<std::string> r) {
    if (!std::exchange(given, true)) answer.set_value(std::move(r));
  }
};

// Answers the dialogs still open, as their close without a choice would.
void cancelOpen(std::vector<std::weak_ptr<Choice>>& open);

class UiLoop;

// How a form has its loop call UiLoop::drain() in the loop's next turn.
class Wake {
 public:
  // Takes back a wake the loop has not answered yet.
  virtual ~Wake() = default;
  // From any thread, under the queue's lock, once for each batch of work;
  // false when no wake is on its way (a full message queue), so that the
  // next post tries again.
  virtual bool wake(UiLoop& loop) = 0;
};

// Carries work over to the user-interface loop. Work posted once the loop
// has ended is dropped, and so is work still waiting then; an ask() whose
// work is dropped, or that comes after the end, gives its failure value.
class UiLoop {
 public:
  // Made on the user-interface thread, which it tells apart from the others.
  explicit UiLoop(std::unique_ptr<Wake> wake);
  ~UiLoop();
  UiLoop(const UiLoop&) = delete;
  UiLoop& operator=(const UiLoop&) = delete;

  bool here() const { return std::this_thread::get_id() == thread_; }
  bool closed() const { return closed_; }
  // Runs work on the user-interface thread: at once when called there,
  // otherwise in the loop's next turn, without waiting for it.
  void post(std::function<void()> work);
  // Runs work on the user-interface thread and waits for its answer.
  template <class T>
  T ask(std::function<T()> work, T otherwise);
  // Has show open a folder dialog on the user-interface thread and waits
  // for its answer: show gives the choice its answer, at once or once the
  // user has chosen. The end answers a dialog still open, and one whose
  // show it drops, with "cancelled by user". Not on the user-interface
  // thread.
  Result<std::string> choose(std::function<void(const std::shared_ptr<Choice>&)> show);
  // Runs the work waiting; the form calls it when woken.
  void drain();
  // On the user-interface thread, once the loop has ended: drops the work
  // waiting and all that comes later, and answers the open dialogs.
  void close();

 private:
  const std::thread::id thread_;
  std::mutex mu_;
  bool closed_ = false;
  bool woken_ = false;  // a wake is on its way
  std::unique_ptr<Wake> wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::weak_ptr<Choice>> choices_;  // the dialogs open; on the user-interface thread
};

template <class T>
T UiLoop::ask(std::function<T()> work, T otherwise) {
  if (here()) return closed_ ? otherwise : work();
  auto answer = std::make_shared<std::promise<T>>();
  auto future = answer->get_future();
  // Only the work holds the promise: work dropped at the end breaks it, and
  // the wait ends.
  post([answer = std::move(answer), work = std::move(work)] { answer->set_value(work()); });
  try {
    return future.get();
  } catch (const std::future_error&) {
    return otherwise;
  }
}

// ---- the pages ----

// The pages' requests on their way to the program's handler: each runs on a
// bounded pool of pageWorkers. The end cancels those in progress, waits for
// their handlers to return and drops those still waiting.
class PageBridge {
 public:
  explicit PageBridge(http::Handler handler);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // From any thread: runs answer with the handler on a worker, unless stop
  // has been asked by then. The end asks stop too. False once ended.
  bool submit(std::shared_ptr<std::stop_source> stop,
              std::function<void(const http::Handler&)> answer);
  // Cancels, waits and drops, as above; later requests are refused.
  void close();

 private:
  const http::Handler handler_;
  std::mutex mu_;
  std::vector<std::weak_ptr<std::stop_source>> live_;
  std::unique_ptr<Pool> pool_;
};

// The request that an address of the pages asks for, with its path decoded
// and its query as it came; none when the address is not at origin or its
// path does not decode. The form adds the method and the body.
std::optional<http::Request> requestAt(std::string_view uri, std::string_view origin);
// The address of a page path in this form's origin: "/" gives the origin
// followed by "/".
std::string pageAddress(const std::string& path);

// Where a navigation in a window goes.
enum class Way {
  show,     // one of the program's own pages: the window shows it
  refuse,   // nowhere
  browser,  // to the default browser, not in the window
};

// The one navigation rule of both forms, for an address that a page
// navigates to or opens a new window at; origin is the program's pages' own
// (pageOrigin). Only the program's own pages run in the window, so that no
// foreign page ever sits beside the local API, and its local API's addresses
// are for the pages' requests, never a page; web addresses go to the
// browser, and anything else is refused. A new window never opens: show
// reads as refuse there.
Way navigation(std::string_view uri, std::string_view origin);
// Whether uri is at origin, the program's own: origin alone or followed by
// its path, query or fragment.
bool atOrigin(std::string_view uri, std::string_view origin);
// Whether text is a web address: its scheme http or https, in any case.
bool webAddress(std::string_view text);

// Hands a web address to the default browser and does not wait for it;
// fails when it is no web address or no browser could be started.
Status openWeb(const std::string& url);
// A link the window refused, to the browser. A link that no browser takes
// stays unfollowed, as it would in a browser; the failure goes to the log.
void follow(const std::string& url);

// ---- the objects, as the middle keeps them ----

// The toolkit's side of each object, defined by the form alone; each goes
// back to the toolkit through the form's own deleter.
struct FormApp;
struct FormWindow;
struct FormTray;
struct CloseApp {
  void operator()(FormApp* app) const;
};
struct CloseWindow {
  void operator()(FormWindow* window) const;
};
struct CloseTray {
  void operator()(FormTray* tray) const;
};

class Shell;

struct Window::State {
  std::shared_ptr<UiLoop> ui;
  Shell* shell = nullptr;  // used only on the user-interface thread, before the end
  std::unique_ptr<FormWindow, CloseWindow> form;
  bool open = true;  // false once the toolkit has destroyed the window
  std::function<void(Size)> resized;
  std::function<bool()> mayClose;
  Size last;                                   // the size resized was last told of
  std::vector<std::weak_ptr<Choice>> choices;  // the folder dialogs open over it
};

struct MenuItem::State {
  std::shared_ptr<UiLoop> ui;
  std::weak_ptr<Tray::State> tray;
  size_t index = 0;  // its place among the tray's items, from 0
  bool enabled = true;
  std::function<void()> onClick;
};

struct Tray::State {
  std::shared_ptr<UiLoop> ui;
  std::unique_ptr<FormTray, CloseTray> form;  // null once removed for good
  std::vector<unsigned char> png;             // the image it shows; none while it shows none
  std::vector<std::shared_ptr<MenuItem::State>> items;
  bool shown = false;  // whether the desktop shows the icon, as far as the form knows
  std::function<void(bool)> onShown;  // hears whether the desktop shows tray icons at all
};

// One application, as the middle keeps it. Shell::end() is what run()
// leaves behind; the destructor lets go of the rest in order.
class Shell {
 public:
  Shell();
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // No more work for the loop, no dialog waited on, the tasks told.
  void end();

  std::shared_ptr<UiLoop> ui;
  std::unique_ptr<PageBridge> pages;
  std::stop_source life;
  std::function<void()> secondStart;
  std::function<void()> noticeClicked;
  std::vector<std::shared_ptr<Window::State>> windows;
  std::shared_ptr<Tray::State> tray;
  std::unique_ptr<FormApp, CloseApp> form;  // last: the windows and the tray are its
};

// ---- what the form tells the middle, on the user-interface thread ----

// Runs the program's hooks for a further start and a notification's click.
void startedAgain(Shell& shell);
void noticeClicked(Shell& shell);
// The window's inner size now: resized hears of each new one once.
void sizedTo(Window::State& window, Size now);
// Whether the user's close may go ahead: without a hook it may.
bool mayClose(Window::State& window);
// The toolkit has destroyed the window: its dialogs are answered, and the
// run ends with the last window unless a tray keeps it.
void windowGone(Window::State& window);
// A click on a menu item; a disabled item's does nothing, whatever sent it.
void itemClicked(Tray::State& tray, size_t index);
// Whether the desktop has taken the icon or let it go.
void iconShown(Tray::State& tray, bool shown);
// The desktop's word on whether it shows tray icons at all (a status
// notifier host there or not): the first and each change. The program's
// hook hears it until the end.
void desktopShows(Tray::State& tray, bool shows);

// ---- the steps each form supplies, on the user-interface thread ----

// The origin of the pages in this form's web view.
extern const std::string_view pageOrigin;

// How the form's loop is woken; made with the Shell, before openApp.
std::unique_ptr<Wake> makeWake(const Shell& shell);
// Opens the toolkit and takes the single-instance identifier, filling
// shell.form. False when another process holds it and has been told of this
// start.
Result<bool> openApp(Shell& shell, const AppOptions& options);
// Asks the process holding options.id to quit; nothing when none does. Needs
// no display. Fails with "the running NAME does not answer" as openApp does.
Status quitRunning(const AppOptions& options);
// Runs the loop until endLoop() or the last window's end.
Status runLoop(Shell& shell);
void endLoop(Shell& shell);
// Has the system's requests to end the program end the loop.
void endOnSignals(Shell& shell);
void sendNotice(Shell& shell, const std::string& id, const std::string& title,
                const std::string& body);
// Starts the default browser with a web address.
Status launchBrowser(const std::string& url);

std::unique_ptr<FormWindow, CloseWindow> openWindow(Shell& shell, Window::State& window,
                                                    const WindowOptions& options);
void showWindow(FormWindow& window);
void hideWindow(FormWindow& window);
// Shows it, raises it and gives it the keyboard focus.
void focusWindow(FormWindow& window);
bool isVisible(FormWindow& window);
bool isMaximised(FormWindow& window);
bool isFullScreen(FormWindow& window);
Size innerSize(FormWindow& window);
void resize(FormWindow& window, Size size);
// Opens the folder dialog over the window; gives choice its answer at once
// or once the user has answered.
void pickFolder(FormWindow& window, const std::string& title, const std::string& start,
                const std::shared_ptr<Choice>& choice);

std::unique_ptr<FormTray, CloseTray> openTray(Shell& shell, Tray::State& tray,
                                              std::span<const unsigned char> png,
                                              const std::string& title);
// Appends the item at its index, enabled or not as it says.
void addItem(FormTray& tray, MenuItem::State& item, const std::string& label);
void addSeparator(FormTray& tray);
void setItemLabel(FormTray& tray, const MenuItem::State& item, const std::string& label);
void setItemEnabled(FormTray& tray, const MenuItem::State& item);
void setTip(FormTray& tray, const std::string& title);
// Shows the image as the icon; false when it could not.
bool showImage(FormTray& tray, std::span<const unsigned char> png);
// Starts telling desktopShows whether the desktop shows tray icons.
void followDesktop(Tray::State& tray);

}  // namespace orvix::shell
