#include "core/reach.h"

#include <utility>

namespace orvix {
namespace {

// The log's line for a change of form; none for the tray form at the start,
// which is the one expected.
std::optional<std::string> formLine(std::optional<bool> was, bool tray) {
  if (!tray)
    return was ? "tray: the desktop no longer shows the tray icon; Orvix Node runs in the "
                 "background"
               : "tray: this desktop shows no tray icon; Orvix Node runs in the background";
  if (was) return "tray: the desktop shows the tray icon again";
  return std::nullopt;
}

}  // namespace

Said Reach::desktop(bool tray) {
  std::optional<bool> was = std::exchange(tray_, tray);
  if (was == tray) return {};
  Said said;
  // A close that came before the first word is told in the form now known;
  // so is a start that nobody saw, where no icon shows it.
  if (!was && std::exchange(closedEarly_, false)) {
    said = closeNotice();
  } else if (!was && hidden_ && !tray && !std::exchange(backgroundTold_, true)) {
    said.notice = Notice{"background", hiddenNoticeTitle, hiddenNoticeBody};
    said.mark = Told::background;
  }
  said.log = formLine(was, tray);
  return said;
}

Said Reach::closed() {
  if (tray_) return closeNotice();
  closedEarly_ = true;
  return {};
}

Said Reach::closeNotice() {
  Said said;
  if (*tray_) {
    if (!std::exchange(trayTold_, true))
      said.notice = Notice{"tray", trayNoticeTitle, trayNoticeBody};
  } else {
    said.mark = Told::background;
    if (!std::exchange(backgroundTold_, true))
      said.notice = Notice{"background", backgroundNoticeTitle, backgroundNoticeBody};
  }
  return said;
}

}  // namespace orvix
