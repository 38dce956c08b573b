// Handler objects as the runtime calls them: whatever their function
// throws stays on this side of Invoke.
#include "shell/win32/shell_win32_com.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>

#include "fixtures/captured_log.h"
#include "shell/win32/shell_win32_webview2.h"

namespace orvix::shell {
namespace {

using Handler = wv2::ICoreWebView2ProcessFailedEventHandler;

struct Throw {
  const char* name;
  std::function<void()> raise;
  std::string logged;  // what the log line ends with
};

// The thrown 42 is no std::exception, so it has no what() to quote and its line ends right after
// "failed". The wording of std::bad_alloc's what() is the standard library's own, so that entry
// depends on the library in use.
const Throw throws[] = {
    {"AStandardException", [] { throw std::runtime_error("no page"); },
     "the web view: a handler failed: no page\n"},
    {"AnAllocationFailure", [] { throw std::bad_alloc(); },
     "the web view: a handler failed: std::bad_alloc\n"},
    {"SomethingElse", [] { throw 42; }, "the web view: a handler failed\n"},
};

TEST(Callback, AnExceptionBecomesAFailureAndOneLogLine) {
  for (const auto& t : throws) {
    SCOPED_TRACE(t.name);
    test::CapturedLog log;
    auto handler = Callback<Handler>::make(
        [&t](wv2::ICoreWebView2*, wv2::ICoreWebView2ProcessFailedEventArgs*) -> HRESULT {
          t.raise();
          return S_OK;
        });
    HRESULT hr = handler->Invoke(nullptr, nullptr);
    // FAILED looks only at the sign of the HRESULT, so which failure code an exception becomes is
    // left open.
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    std::string text = log.text();
    // One newline, with the ending checked next, makes the log a single line; what stands before
    // that ending is not checked.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_TRUE(text.ends_with(t.logged)) << text;
  }
}

TEST(Callback, PassesOnWhatItsFunctionReturns) {
  // S_FALSE is 1, a success code other than S_OK, so a handler that reduced results to success or
  // failure would not pass.
  for (HRESULT want : {S_OK, S_FALSE, E_INVALIDARG}) {
    auto handler = Callback<Handler>::make(
        [want](wv2::ICoreWebView2*, wv2::ICoreWebView2ProcessFailedEventArgs*) { return want; });
    EXPECT_EQ(handler->Invoke(nullptr, nullptr), want);
  }
}

}  // namespace
}  // namespace orvix::shell
