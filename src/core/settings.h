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

struct Helper;

// What the settings file holds, in the order it writes them.
struct Stored {
  std::string date = "eu";
  int64_t width = 0;
  int64_t height = 0;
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

// The settings file's path; empty when the user has no configuration folder.
std::string settingsFiles();

// The file's values; a missing or damaged file reads as the defaults.
Stored stored(const std::string& conf);
// The values of the file's text; damaged text reads as the defaults.
Stored storedText(std::string_view text);
// Applies change to the file's current values and replaces the file whole.
Status store(const std::string& conf, const std::function<void(Stored&)>& change);
Settings loadSettings(const std::string& conf);

// The size the dashboard window opens at.
WindowSize size(const std::string& conf);
// Keeps a size the user gave the window; failures go to the log.
void keepSize(const std::string& conf, int64_t width, int64_t height);

// GET /api/settings, POST /api/fit and POST /api/settings.
void settingsRoutes(http::Router& router, Helper& helper);

}  // namespace orvix
