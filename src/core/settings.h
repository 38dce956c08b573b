// The user's settings: the settings file with its atomic replace, the
// settings routes, start at log-in and the window's size.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http.h"

namespace orvix {

// What the settings file holds, the record that stored() reads and store()
// writes, in the order the file has them.
struct StoredSettings {
  std::string date = "eu";
  int64_t width = 0;
  int64_t height = 0;
  // The first close of the window has told that the app keeps running in
  // the tray. Left out while false; earlier versions of the app ignore it.
  bool trayNotice = false;
  // The user has been told that the app keeps running in the background on
  // a desktop that shows no tray icon, and how to open and quit it there.
  // Left out while false, as trayNotice is.
  bool backgroundNotice = false;
};

// The settings as the page reads and sends them.
struct Settings {
  std::string date;
  bool autostart = false;
};

struct WindowSize {
  int64_t width;
  int64_t height;
  bool operator==(const WindowSize&) const = default;
};

// The least the dashboard window can be made; a smaller size is not kept.
inline constexpr WindowSize minimumSize{420, 520};

// The path of the settings file, a single file; empty when the user has no
// configuration folder.
std::string settingsFiles();

// Reads the settings file: its values, the defaults where it is missing or damaged.
StoredSettings stored(const std::string& conf);
// The values of the file's text; damaged text reads as the defaults.
StoredSettings decodeStored(std::string_view text);
// Writes the settings file: applies change to its current values and
// replaces the file whole.
Status store(const std::string& conf, const std::function<void(StoredSettings&)>& change);
Settings loadSettings(const std::string& conf);

// The size the dashboard window opens at: the kept one where it fits, else the default.
WindowSize size(const std::string& conf);
// Keeps a size the user gave the window; failures go to the log.
void keepSize(const std::string& conf, int64_t width, int64_t height);

// Whether the notice that the app keeps running in the tray has been shown
// to this user, and the keeping of it once shown (failures go to the log).
bool trayNoticeShown(const std::string& conf);
void keepTrayNoticeShown(const std::string& conf);
// The same for the notice that the app keeps running in the background where
// the desktop shows no tray icon.
bool backgroundNoticeShown(const std::string& conf);
void keepBackgroundNoticeShown(const std::string& conf);

// GET /api/settings, POST /api/fit and POST /api/settings over the settings
// file conf; POST /api/fit grows the window through fit while the user has
// given it no size of their own. Both are read at each request: they must
// outlive router, and fit may be set after it is made.
void settingsRoutes(http::Router& router, const std::string& conf,
                    const std::function<void(int pixels)>& fit);

}  // namespace orvix
