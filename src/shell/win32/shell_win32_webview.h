// The web view of the Windows window shell, over the Microsoft Edge WebView2
// runtime: finding and starting the runtime, the program's pages served to
// it, and the web view inside one window. Nothing of WebView2 is seen outside
// the shell_win32_webview*.cpp and shell_win32_runtime*.cpp files.
//
// The pages come from https://orvix.invalid, an origin of the program's own
// whose name resolves nowhere: the web view asks the program for every
// request to it, none leaves the machine, no port is opened, and the pages
// are a secure context (which the clipboard needs).
//
// Threads: everything here is made, called and destroyed on the
// user-interface thread, which has entered a single-threaded COM apartment
// (CoInitializeEx with COINIT_APARTMENTTHREADED) and pumps its messages: the
// runtime's answers and events arrive through them. Only the page handler
// runs elsewhere, on WebPages' own workers.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/http.h"

namespace orvix::shell {

// The installed runtime, started for this program; shared by its web views.
class Runtime;

// Finds the runtime (WebView2Loader.dll beside the program when there is
// one, else the installed Evergreen runtime; WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
// names a fixed-version runtime folder instead) and starts its browser
// process with the user data in %LOCALAPPDATA%\Orvix, waiting for it while
// pumping the thread's messages. Without a runtime the error's text says that
// the Microsoft Edge WebView2 Runtime is needed and where to get it; one that
// does not start gives the runtime's own words. Call once per process, after
// the single-instance check, before any web view.
Result<std::shared_ptr<Runtime>> findRuntime();

// The program's pages for one application: each request of its web views
// goes to the handler on a bounded pool of worker threads, and the answer,
// gathered whole, goes back to the web view on the user-interface thread.
class WebPages {
 public:
  // post carries work to the user-interface thread from any thread, and
  // drops it once the user-interface loop has ended.
  WebPages(http::Handler handler, std::function<void(std::function<void()>)> post);
  // Cancels the requests in progress, waits for their handlers to return and
  // drops those still waiting; a web view that outlives it gets only refusals.
  ~WebPages();
  WebPages(const WebPages&) = delete;
  WebPages& operator=(const WebPages&) = delete;

  struct State;

 private:
  friend class WebView;
  std::shared_ptr<State> s_;
};

// The web view filling one window, showing the program's pages. Navigation
// anywhere else is refused, and so are new windows; web addresses among them
// go to openWeb. A page whose process failed is loaded again.
class WebView {
 public:
  // Starts making the web view in parent at the page's path ("/",
  // "/setup.html"); it comes on screen once the runtime has made it, a moment
  // later, with the visibility and bounds last set (at first: as visible as
  // parent is, over its client area). openWeb gets the http and
  // https addresses the pages navigate to, on the user-interface thread.
  static std::unique_ptr<WebView> create(HWND parent, std::shared_ptr<Runtime> runtime,
                                         WebPages& pages, const std::string& page,
                                         std::function<void(const std::string& url)> openWeb);
  // Closes the web view and cancels its requests in progress.
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // A hidden window's page sees itself hidden and slows its pace: follow
  // the window's show and hide with it.
  void setVisible(bool visible);
  // The web view's place in the parent's client area, in physical pixels:
  // follow WM_SIZE with it.
  void setBounds(RECT bounds);
  // Moves the keyboard focus into the page: call it when the window gets
  // the focus (WM_SETFOCUS).
  void focus();
  // Tells the web view that the window moved (WM_MOVE), for the popups and
  // accessibility tools it places on screen.
  void parentMoved();

  struct State;

 private:
  explicit WebView(std::shared_ptr<State> state) : s_(std::move(state)) {}
  std::shared_ptr<State> s_;
};

}  // namespace orvix::shell
