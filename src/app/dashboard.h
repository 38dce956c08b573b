// The dashboard app's desktop face: its window, the tray icon with its menu
// and status line, and the callbacks the local API acts on the desktop with.
#pragma once

#include <chrono>

#include "base/error.h"
#include "base/http.h"
#include "core/helper.h"
#include "core/self_replace.h"

namespace orvix {

// The pace of the dashboard's background tasks. The product keeps these;
// tests shorten them.
struct DashboardTimes {
  // the tray's status line, icon and notifications
  std::chrono::milliseconds status = std::chrono::seconds(15);
  WatchTimes watch;  // the self-replacement watch
};

// Runs the dashboard over helper with the page handler until the user quits.
// Fills helper's open, pick and fit. When another dashboard runs, that one
// shows its window and this returns at once, with no error.
Status dashboard(Helper& helper, http::Handler pages, DashboardTimes times = {});

// The notice shown once per user, the first time closing the window hides
// it: the balloon of the tray icon on Windows, a notification on Linux.
inline constexpr const char* trayNoticeTitle = "Orvix Node is still running";
inline constexpr const char* trayNoticeBody =
    "Closing the window only hides it. Open and Quit are in the menu of its tray icon.";

// Whether the window starts hidden, for the value of ORVIX_GUI_HIDDEN.
bool startHidden(const char* value);

}  // namespace orvix
