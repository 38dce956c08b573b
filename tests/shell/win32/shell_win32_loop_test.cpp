// The Win32 user-interface loop's task queue, with this thread as its
// user-interface thread and a window of the test's own draining it.
#include <windows.h>
// After <windows.h>, whose types these take.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fixtures/stand_in_runtime.h"
#include "shell/win32/shell_win32.h"

namespace orvix::shell {
namespace {

LRESULT CALLBACK drainProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message != tasksMessage) return ::DefWindowProcW(window, message, w, l);
  reinterpret_cast<UiLoop*>(::GetWindowLongPtrW(window, GWLP_USERDATA))->drain();
  return 0;
}

HWND drainingWindow(UiLoop& ui) {
  WNDCLASSW c{};
  c.lpfnWndProc = drainProc;
  c.hInstance = ::GetModuleHandleW(nullptr);
  c.lpszClassName = L"OrvixLoopTest";
  ::RegisterClassW(&c);
  HWND window = ::CreateWindowExW(0, c.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  c.hInstance, nullptr);
  ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&ui));
  return window;
}

void postElsewhere(UiLoop& ui, std::atomic<int>& ran) {
  std::thread([&] { ui.post([&] { ++ran; }); }).join();
}

// A wake-up that could not be posted must not leave the queue believing
// one is on its way: every later post would then wait for good.
TEST(UiLoop, AWakeThatCouldNotBePostedLeavesTheQueueAbleToWake) {
  UiLoop ui;
  HWND gone = drainingWindow(ui);
  ::DestroyWindow(gone);
  ui.bind(gone);  // a post to it fails
  std::atomic<int> ran = 0;
  postElsewhere(ui, ran);
  test::pumpMessages(100);
  EXPECT_EQ(ran, 0);

  HWND window = drainingWindow(ui);
  ui.bind(window);
  postElsewhere(ui, ran);
  for (int i = 0; i < 100 && ran < 2; ++i) test::pumpMessages(20);
  EXPECT_EQ(ran, 2) << "the queue stopped after the failed wake";
  ui.close();
  ::DestroyWindow(window);
}

}  // namespace
}  // namespace orvix::shell
