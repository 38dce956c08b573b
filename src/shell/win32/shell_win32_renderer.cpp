/*
 * Reloads a page whose renderer has ended, at once or after a pause that the backoff sets. A pause
 * arms a timer on the parent window and puts a notice over the page; when the timer fires, the
 * notice is hidden and the owner's reload callback runs. The waiting flag ties these together:
 * while it is set one timer is pending, and further ends are only logged.
 */
#include "shell/win32/shell_win32_renderer.h"

#include <chrono>
#include <utility>

#include "base/log.h"
#include "os/text_windows.h"
#include "shell/win32/shell_win32_com.h"

namespace orvix::shell {
namespace {

using namespace std::chrono_literals;

// At once, then 2 s, 10 s, a minute, and every ten minutes after; a page
// that lived five minutes was mended.
Backoff rendererPace() {
  return Backoff({0ms, 2s, 10s, 60s, 10min}, 5min);
}

const char* reasonText(wv2::COREWEBVIEW2_PROCESS_FAILED_REASON reason) {
  using namespace wv2;
  switch (reason) {
    case COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE:
      return "stopped answering";
    case COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED:
      return "ended by another program";
    case COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED:
      return "crashed";
    case COREWEBVIEW2_PROCESS_FAILED_REASON_LAUNCH_FAILED:
      return "could not start";
    case COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY:
      return "out of memory";
    case COREWEBVIEW2_PROCESS_FAILED_REASON_PROFILE_DELETED:
      return "its data folder was deleted";
    default:
      return "ended unexpectedly";
  }
}

// Below 120 the seconds are named, so 60 s gives "60 seconds" and the plural always fits; 600 s
// gives "10 minutes". Fractions are cut off.
std::string spoken(std::chrono::milliseconds pause) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(pause).count();
  if (seconds < 120) return std::to_string(seconds) + " seconds";
  return std::to_string(seconds / 60) + " minutes";
}

}  // namespace

std::string failedWhy(wv2::ICoreWebView2ProcessFailedEventArgs* args) {
  ComPtr<wv2::ICoreWebView2ProcessFailedEventArgs2> told;
  // The reason and exit code are on a later interface of the event, which an older runtime may not
  // offer.
  if (FAILED(args->QueryInterface(IID_PPV_ARGS(&told)))) return "reason not told";
  wv2::COREWEBVIEW2_PROCESS_FAILED_REASON reason{};
  int code = 0;
  if (FAILED(told->get_Reason(&reason)) || FAILED(told->get_ExitCode(&code)))
    return "reason not told";
  // The code is printed signed, so an access violation, 0xC0000005, reads -1073741819.
  return std::string(reasonText(reason)) + ", exit code " + std::to_string(code);
}

RendererRecovery::RendererRecovery(HWND parent, RECT bounds, std::function<void()> reload)
    : parent_(parent), bounds_(bounds), reload_(std::move(reload)), pace_(rendererPace()) {}

// A timer left running would call due with the address of a destroyed object.
RendererRecovery::~RendererRecovery() {
  if (waiting_) ::KillTimer(parent_, reinterpret_cast<UINT_PTR>(this));
  if (notice_) ::DestroyWindow(notice_);
}

void RendererRecovery::exited(const std::string& why) {
  if (waiting_) {
    log::print("the page's renderer ended (" + why + ") while it waited to come back");
    return;
  }
  // Ends during a wait return above and so do not lengthen the next pause.
  auto pause = pace_.failed(std::chrono::steady_clock::now());
  if (pause == 0ms) {
    log::print("the page's renderer ended (" + why + "); loading the page again");
    return reload_();
  }
  log::print("the page's renderer ended again (" + why + "); loading the page again in " +
             spoken(pause));
  // The timer's id is this recovery, which kills it before it goes.
  waiting_ = ::SetTimer(parent_, reinterpret_cast<UINT_PTR>(this), static_cast<UINT>(pause.count()),
                        due) != 0;
  // Without a timer nothing would bring the page back later, so it is loaded now.
  if (!waiting_) return reload_();
  say("The page keeps stopping (" + why + "); programs that watch others, such as " +
      "security software, can cause this. It is loaded again in " + spoken(pause) + ".");
}

// The bounds are kept even without a notice, since say places a later one by them.
void RendererRecovery::setBounds(RECT bounds) {
  bounds_ = bounds;
  if (notice_)
    ::MoveWindow(notice_, bounds.left, bounds.top, bounds.right - bounds.left,
                 bounds.bottom - bounds.top, TRUE);
}

// A Windows timer repeats until killed, so it is stopped before the one reload it stands for.
void CALLBACK RendererRecovery::due(HWND window, UINT, UINT_PTR id, DWORD) {
  ::KillTimer(window, id);
  reinterpret_cast<RendererRecovery*>(id)->reload();
}

void RendererRecovery::reload() {
  // Cleared before the callback, so that an end reported from within it is paced anew, not taken
  // for one during the wait.
  waiting_ = false;
  if (notice_) ::ShowWindow(notice_, SW_HIDE);
  reload_();
}

void RendererRecovery::say(const std::string& text) {
  // Made on first need, hidden and without size, then kept for later notices; the call at the end
  // places and shows it.
  if (!notice_)
    notice_ = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | SS_CENTER, 0, 0, 0, 0, parent_,
                                nullptr, ::GetModuleHandleW(nullptr), nullptr);
  // Only the notice is lost then; the timer is already set and still reloads the page.
  if (!notice_) return;
  ::SetWindowTextW(notice_, win::wide(text).c_str());
  // Above the web view's own window, which shows the page that is gone.
  ::SetWindowPos(notice_, HWND_TOP, bounds_.left, bounds_.top, bounds_.right - bounds_.left,
                 bounds_.bottom - bounds_.top, SWP_SHOWWINDOW);
}

}  // namespace orvix::shell
