// The Microsoft Edge WebView2 runtime, found and started for this program
// and shared by its web views. Everything here is made, called and
// destroyed on the user-interface thread, which has entered a
// single-threaded COM apartment and pumps its messages: the runtime's
// answers and events arrive through them.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <vector>

#include "base/backoff.h"
#include "base/error.h"
#include "shell/win32/shell_win32_com.h"
#include "shell/win32/shell_win32_webview2.h"

namespace orvix::shell {

class Runtime : public std::enable_shared_from_this<Runtime> {
 public:
  using Handler = wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
  // Calls the runtime's entry point, which makes an environment (a browser
  // process) and gives it to the handler.
  using Start = std::function<HRESULT(Handler*)>;
  using Ready = std::function<void(wv2::ICoreWebView2Environment*)>;

  // On the user-interface thread, whose loop the runtime's answers come through.
  explicit Runtime(Start start);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Makes the first environment, pumping the thread's messages until it
  // comes or waited times out.
  Status begin(DWORD waited);
  // Gives ready a live environment to make a web view in: the current one
  // unless it is lost (its browser process has ended; null: none is), else
  // a new one, made once for all the web views that lost the old. A start
  // that fails is logged and tried again a few times after a pause, then on
  // a slower pace for as long as it fails; ready is called once one works.
  void environment(wv2::ICoreWebView2Environment* lost, Ready ready);
  // Runs work in a later turn of the thread's message loop, once the
  // runtime's event being handled now has returned to it.
  void later(std::function<void()> work);

 private:
  static LRESULT CALLBACK proc(HWND window, UINT msg, WPARAM wp, LPARAM lp);
  void renew();
  void renewed(HRESULT hr, wv2::ICoreWebView2Environment* env);

  Start start_;
  HWND window_ = nullptr;  // message-only: the posted work, the pause's timer
  std::vector<std::function<void()>> later_;
  ComPtr<wv2::ICoreWebView2Environment> env_;
  bool renewing_ = false;
  int tries_ = 0;
  Backoff slow_;  // the pace of the starts after the first few
  std::vector<Ready> waiting_;
};

// Finds the runtime (WebView2Loader.dll beside the program when there is
// one, else the installed Evergreen runtime; WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
// names a fixed-version runtime folder instead) and starts its browser
// process with the user data in %LOCALAPPDATA%\Orvix, waiting for it while
// pumping the thread's messages. Without a runtime the error's text says that
// the Microsoft Edge WebView2 Runtime is needed and where to get it; one that
// does not start gives the runtime's own words. Call once per process, after
// the single-instance check, before any web view.
Result<std::shared_ptr<Runtime>> findRuntime();
// The error's whole text when there is no runtime, and where to get one.
extern const char* const runtimeNeeded;
extern const char* const runtimeDownload;

}  // namespace orvix::shell
