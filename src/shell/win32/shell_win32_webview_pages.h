// Inside the web view: how a web view hands its page requests to WebPages.
// Included only by the shell_win32_webview*.cpp files.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/http.h"
#include "base/pool.h"
#include "shell/win32/shell_win32_com.h"
#include "shell/win32/shell_win32_webview.h"
#include "shell/win32/shell_win32_webview2.h"

namespace orvix::shell {

// The pages' origin. The name is under .invalid, which no resolver answers:
// were a request ever to reach the network, it would go nowhere.
constexpr std::string_view pageOrigin = "https://orvix.invalid";
// The address of a page path: "/" gives "https://orvix.invalid/".
std::string pageAddress(const std::string& path);

struct WebPages::State : std::enable_shared_from_this<WebPages::State> {
  State(http::Handler handler, std::function<void(std::function<void()>)> post);

  // Takes one request of a web view (view: a key of the view's own) and
  // answers it once the handler has, through env's response. On the
  // user-interface thread, in the runtime's event.
  void serve(const void* view, wv2::ICoreWebView2Environment* env,
             wv2::ICoreWebView2WebResourceRequestedEventArgs* args);
  // Cancels the view's requests in progress; their answers go nowhere.
  void drop(const void* view);
  // Cancels every request and waits for the handlers that run.
  void close();

 private:
  // A request waiting for its answer, held on the user-interface thread.
  struct Waiting {
    const void* view;
    ComPtr<wv2::ICoreWebView2Environment> env;
    ComPtr<wv2::ICoreWebView2WebResourceRequestedEventArgs> args;
    ComPtr<wv2::ICoreWebView2Deferral> deferral;
    std::stop_source stop;
  };

  void answer(uint64_t id, http::RecordedResponse answer);

  std::shared_ptr<const http::Handler> handler_;
  std::function<void(std::function<void()>)> post_;
  std::unique_ptr<Pool> pool_;
  std::map<uint64_t, Waiting> waiting_;
  uint64_t next_ = 0;
};

}  // namespace orvix::shell
