// How the user reaches the app once its window is hidden: through the tray
// icon where the desktop shows one, otherwise through the applications
// (starting it again opens the window, its launcher's menu has Quit). The
// desktop may start or stop showing tray icons while the app runs (a panel
// restarted, GNOME's AppIndicator extension turned on), so the form follows
// it. What the user and the log are told of it comes from here.
#pragma once

#include <optional>
#include <string>

#include "core/notices.h"

namespace orvix {

// The notices, each shown once per user.
// The first close of the window where the desktop shows the tray icon.
inline constexpr const char* trayNoticeTitle = "Orvix Node is still running";
inline constexpr const char* trayNoticeBody =
    "Closing the window only hides it. Open and Quit are in the menu of its tray icon.";
// The first close of the window where the desktop shows no tray icon.
inline constexpr const char* backgroundNoticeTitle = "Orvix Node is still running";
inline constexpr const char* backgroundNoticeBody =
    "Closing the window only hides it: Orvix Node keeps running in the background. Start it "
    "again from your applications to open the window; to quit it, right-click it there and "
    "choose Quit.";
// A start with the window hidden (at log-in) where the desktop shows no tray
// icon: nothing on screen says that the app runs.
inline constexpr const char* hiddenNoticeTitle = "Orvix Node is running in the background";
inline constexpr const char* hiddenNoticeBody =
    "This desktop shows no tray icon. Start Orvix Node from your applications to open its "
    "window; to quit it, right-click it there and choose Quit.";

// Which of the user's marks a notice sets once shown.
enum class Told { tray, background };

// What comes of one event: a line for the log, a notice for the user.
struct Said {
  std::optional<std::string> log;
  std::optional<Notice> notice;
  Told mark = Told::tray;  // the mark to keep once the notice is shown
};

class Reach {
 public:
  // trayTold and backgroundTold: the user's marks as kept; hidden: the
  // window started hidden.
  Reach(bool trayTold, bool backgroundTold, bool hidden)
      : trayTold_(trayTold), backgroundTold_(backgroundTold), hidden_(hidden) {}

  // The desktop's word on whether it shows the tray icon: the first, and
  // each later one. A change of form is one log line; the first word says
  // only the form the app did not expect (no tray).
  Said desktop(bool tray);
  // The user closed (hid) the window. Before the desktop's first word the
  // notice waits for it.
  Said closed();
  // Whether the user reaches the app through the tray icon; none before the
  // desktop's first word.
  std::optional<bool> tray() const { return tray_; }

 private:
  Said closeNotice();

  std::optional<bool> tray_;
  bool trayTold_;
  bool backgroundTold_;
  bool hidden_;
  bool closedEarly_ = false;  // closed before the desktop's first word
};

}  // namespace orvix
