// Inside the web view: the started runtime that findRuntime gives. Included
// only by the shell_win32_webview*.cpp and shell_win32_runtime*.cpp files.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/error.h"
#include "shell/win32/shell_win32_com.h"
#include "shell/win32/shell_win32_webview.h"
#include "shell/win32/shell_win32_webview2.h"

namespace orvix::shell {

class Runtime : public std::enable_shared_from_this<Runtime> {
 public:
  using Handler = wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
  // Calls the runtime's entry point, which makes an environment (a browser
  // process) and gives it to the handler.
  using Start = std::function<HRESULT(Handler*)>;
  using Ready = std::function<void(wv2::ICoreWebView2Environment*)>;

  explicit Runtime(Start start) : start_(std::move(start)) {}

  // Makes the first environment, pumping the thread's messages until it
  // comes or waited times out.
  Status begin(DWORD waited);
  // Gives ready a live environment to make a web view in: the current one
  // unless it is lost (its browser process has ended; null: none is), else
  // a new one, made once for all the web views that lost the old. When none
  // can be made, that is logged and ready is not called.
  void environment(wv2::ICoreWebView2Environment* lost, Ready ready);

 private:
  void renewed(HRESULT hr, wv2::ICoreWebView2Environment* env);

  Start start_;
  ComPtr<wv2::ICoreWebView2Environment> env_;
  bool renewing_ = false;
  std::vector<Ready> waiting_;
};

}  // namespace orvix::shell
