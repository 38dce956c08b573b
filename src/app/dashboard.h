// The dashboard app's desktop face: its window, the tray icon with its menu
// and status line, and the callbacks the local API acts on the desktop with.
#pragma once

#include <chrono>

#include "base/error.h"
#include "base/http.h"
#include "core/entry.h"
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
// does what ask says (shows its window, or quits) and this returns at once,
// with no error; a quit asked with none running returns at once too.
Status dashboard(Helper& helper, http::Handler pages, DashboardTimes times = {},
                 Ask ask = Ask::open);

// Whether the window starts hidden, for the value of ORVIX_GUI_HIDDEN.
bool startHidden(const char* value);

}  // namespace orvix
