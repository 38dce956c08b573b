// The web view of the Windows window shell inside one window, over the
// started runtime (shell_win32_runtime.h) and the program's pages
// (shell_win32_webview_pages.h). Nothing of WebView2 is seen outside these
// and the shell_win32_webview*.cpp and shell_win32_runtime.cpp files.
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
// runs elsewhere, on the page bridge's workers.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/win32/shell_win32_runtime.h"
#include "shell/win32/shell_win32_webview_pages.h"

namespace orvix::shell {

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
                                         std::shared_ptr<WebPages> pages, const std::string& page,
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
