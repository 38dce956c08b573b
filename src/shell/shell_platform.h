// Inside the window shell: what its two forms share, written once in
// shell.cpp, and the little each form supplies (gtk/shell_gtk*.cpp,
// win32/shell_win32*.cpp): the wake of its loop and the start of the default
// browser. Included only by the shell's own files and their tests.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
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

class UiLoop;

// How a form has its loop call UiLoop::drain() in the loop's next turn.
class Wake {
 public:
  // Takes back a wake the loop has not answered yet.
  virtual ~Wake() = default;
  // From any thread, under the queue's lock, once for each batch of work.
  virtual void wake(UiLoop& loop) = 0;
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

// What a window keeps of the program's hooks, the same in every form.
struct WindowHooks {
  std::function<void(Size)> resized;
  std::function<bool()> mayClose;
  Size last;  // the size resized was last told of

  // Tells resized of a new inner size, once for each size.
  void sizedTo(Size now);
  // Whether the user's close may go ahead: without a hook it may.
  bool closing() const { return !mayClose || mayClose(); }
};

// Where a navigation in a window goes.
enum class Way {
  show,     // one of the program's own pages: the window shows it
  refuse,   // nowhere
  browser,  // to the default browser, not in the window
};

// The one navigation rule of both forms, for an address that a page
// navigates to or opens a new window at; origin is the program's pages' own
// ("orvix://app"). Only the program's own pages run in the window, so that no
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
// The form's: starts the default browser with a web address.
Status launchBrowser(const std::string& url);

}  // namespace orvix::shell
