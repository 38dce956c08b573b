// A page whose renderer keeps ending. Security software that injects DLLs
// into the runtime's processes can end each renderer as it starts; reloading
// at once would then loop, burning the processor and writing crash dumps.
// Included only by the shell_win32_webview*.cpp files.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "base/backoff.h"
#include "shell/win32/shell_win32_webview2.h"

namespace orvix::shell {

// Why a process ended and how, as its event tells where the runtime can
// ("crashed, exit code -1073741819"); "reason not told" where it cannot.
std::string failedWhy(wv2::ICoreWebView2ProcessFailedEventArgs* args);

// Brings a page back after its renderer ended: the first time at once, then
// after pauses growing to ten minutes, the count starting anew once a page
// has lived five minutes. Each end is logged once; while the page waits to
// come back after ending again, the window says so in its place. On the
// user-interface thread only.
class RendererRecovery {
 public:
  RendererRecovery(HWND parent, RECT bounds, std::function<void()> reload);
  ~RendererRecovery();
  RendererRecovery(const RendererRecovery&) = delete;
  RendererRecovery& operator=(const RendererRecovery&) = delete;

  // The renderer ended, for the reason why.
  void exited(const std::string& why);
  // The page's place in the window, where the notice shows.
  void setBounds(RECT bounds);

 private:
  static void CALLBACK due(HWND window, UINT msg, UINT_PTR id, DWORD time);
  void reload();
  void say(const std::string& text);

  HWND parent_;
  RECT bounds_;
  std::function<void()> reload_;
  Backoff pace_;
  HWND notice_ = nullptr;
  bool waiting_ = false;
};

}  // namespace orvix::shell
