// The program's pages in the web views: each request to the pages' origin
// goes to the page bridge, and its answer, gathered whole, goes back to the
// web view on the user-interface thread. Made, called and destroyed on that
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>

#include "base/http.h"
#include "shell/shell_platform.h"
#include "shell/win32/shell_win32_com.h"
#include "shell/win32/shell_win32_webview2.h"

namespace orvix::shell {

class WebPages : public std::enable_shared_from_this<WebPages> {
 public:
  // post carries work to the user-interface thread from any thread, and
  // drops it once the user-interface loop has ended.
  WebPages(PageBridge& bridge, std::function<void(std::function<void()>)> post);
  WebPages(const WebPages&) = delete;
  WebPages& operator=(const WebPages&) = delete;

  // Takes one request of a web view (view: a key of the view's own) and
  // answers it once the handler has, through env's response. In the
  // runtime's event.
  void serve(const void* view, wv2::ICoreWebView2Environment* env,
             wv2::ICoreWebView2WebResourceRequestedEventArgs* args);
  // Cancels the view's requests in progress; their answers go nowhere.
  void drop(const void* view);

 private:
  // A request waiting for its answer.
  struct Waiting {
    const void* view;
    ComPtr<wv2::ICoreWebView2Environment> env;
    ComPtr<wv2::ICoreWebView2WebResourceRequestedEventArgs> args;
    ComPtr<wv2::ICoreWebView2Deferral> deferral;
    std::shared_ptr<std::stop_source> stop;
  };

  void answer(uint64_t id, http::RecordedResponse answer);

  PageBridge& bridge_;
  std::function<void(std::function<void()>)> post_;
  std::map<uint64_t, Waiting> waiting_;
  uint64_t next_ = 0;
};

}  // namespace orvix::shell
