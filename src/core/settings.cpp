/*
 * Keeps a small JSON file of user settings and answers the page's requests over it. Reads go
 * through stored(), which has decodeStored() turn the file's text into values and falls back to
 * the defaults; nothing is cached, so a change on disk shows at the next read. Writes go through
 * store(), which reads the file again, applies the caller's change and replaces the file. Start at
 * log-in is not in the file: it is asked of and set through the os layer.
 */
#include "core/settings.h"

#include <mutex>
#include <optional>

#include "base/json.h"
#include "base/log.h"
#include "core/error_reply.h"
#include "core/self_replace.h"
#include "core/words.h"
#include "os/file.h"
#include "os/os.h"

namespace orvix {

namespace {

// Held by store() from its read to its replace, so that two changes at once cannot start from the
// same old values and lose one. stored() does not take it, which lets store() call it with the
// lock held.
std::mutex settingsLock;

constexpr WindowSize defaultSize{480, 565};
constexpr size_t settingsLimit = 1024;
constexpr size_t fitLimit = 256;
// The file holds a few short values: anything much longer was never written
// by this program.
constexpr size_t fileLimit = 64 << 10;

// Logs a fault of the settings file once, not at every read of it (the page
// and the window read it often), and again only after a read without one.
// none: a read without a fault.
void tell(const std::optional<std::string>& fault) {
  static std::mutex mu;
  // Starts as none, so a first read without a fault logs nothing. Faults A, A, B log two lines,
  // and so do A, none, A.
  static std::optional<std::string> told;
  std::lock_guard lock(mu);
  if (fault == told) return;
  told = fault;
  if (fault) log::print("settings: " + *fault + "; the settings are the defaults");
}

// Both sides must be in range: a file with only a width reads as height 0 and fails here, so
// size() gives the whole default and never mixes a kept side with a default one.
bool fits(int64_t width, int64_t height) {
  return width >= minimumSize.width && width <= 8192 && height >= minimumSize.height &&
         height <= 8192;
}

std::string encodeStored(const StoredSettings& s) {
  json::Record r;
  r["date"] = s.date;
  if (s.width != 0) r["width"] = s.width;
  if (s.height != 0) r["height"] = s.height;
  if (s.trayNotice) r["trayNotice"] = true;
  if (s.backgroundNotice) r["backgroundNotice"] = true;
  return json::encode(r);
}

json::Record settingsJson(const Settings& s) {
  json::Record r;
  r["date"] = s.date;
  r["autostart"] = s.autostart;
  return r;
}

// The page's settings; none when the body holds a member other than the two,
// a wrong type, or no JSON value within the limit.
std::optional<Settings> decodeSettings(const std::string& body) {
  auto v = json::decodeFirst(body);
  if (!v || !(v->is_object() || v->is_null())) return std::nullopt;
  Settings s;
  if (v->is_object()) {
    for (const auto& [key, _] : v->items()) {
      if (key != "date" && key != "autostart") return std::nullopt;
    }
    if (!json::text(*v, "date", s.date) || !json::boolean(*v, "autostart", s.autostart)) {
      return std::nullopt;
    }
  }
  return s;
}

void saveSettings(const std::string& conf, http::Request& req, http::Response& res) {
  auto read = http::readBody(*req.body, settingsLimit);
  // Only a failed read is refused outright; after another outcome the bytes that arrived are
  // judged by their first JSON value.
  auto s = read.error == http::ReadError::failed ? std::nullopt : decodeSettings(read.data);
  if (!s || !dateForms.contains(s->date)) return plain(res, 400, "", "date is eu or us");
  auto err = store(conf, [&](StoredSettings& st) { st.date = s->date; });
  // Touched only once the date is stored, so a failed store leaves the log-in start as it was.
  if (err.ok()) err = os::setAutostart(s->autostart, selfFile().path);
  if (!err.ok()) return plain(res, 500, "", "the settings could not be saved");
  json::reply(res, 200, settingsJson(loadSettings(conf)));
}

void fitWindow(const std::string& conf, const std::function<void(int)>& fit, http::Request& req,
               http::Response& res) {
  auto read = http::readBody(*req.body, fitLimit);
  auto v = json::decodeFirst(read.data);
  int64_t over = 0;
  bool decoded = read.error != http::ReadError::failed && v && v->is_object() &&
                 json::integer(*v, "over", over);
  // A height of 0 means that no size has been kept. With none kept, an "over" of 40 calls fit(40),
  // while 0 or 800 is ignored; the reply is 204 either way. The range also makes the cast to int
  // lossless.
  if (decoded && over >= 1 && over <= 799 && fit && stored(conf).height == 0) {
    fit(static_cast<int>(over));
  }
  res.writeHeader(204);
}

}  // namespace

std::string settingsFiles() {
  std::string home = os::configHome();
  return home.empty() ? home : home + "/orvix-node/settings.json";
}

StoredSettings stored(const std::string& conf) {
  if (conf.empty()) return {};
  auto text = os::readSmallFile(conf, fileLimit);
  tell(text.ok() ? std::nullopt : std::optional(text.error().text));
  if (!text.ok() || !text.value()) return {};
  return decodeStored(*text.value());
}

StoredSettings decodeStored(std::string_view text) {
  StoredSettings s;
  auto v = json::decodeFirst(text);
  // Filled apart from s, so that a wrong type halfway, such as a good date beside a text as width,
  // gives back the untouched defaults and not a mix.
  StoredSettings got;
  got.date.clear();
  if (!v || !(v->is_object() || v->is_null())) return s;
  if (v->is_object() &&
      (!json::text(*v, "date", got.date) || !json::integer(*v, "width", got.width) ||
       !json::integer(*v, "height", got.height))) {
    return s;
  }
  // An unknown date costs only itself: a size of 600 by 700 beside it is still returned.
  if (!dateForms.contains(got.date)) got.date = "eu";
  // Not one of the file's first members: one of a wrong type costs the
  // notice at most, never the size and date beside it.
  if (v->is_object() && !json::boolean(*v, "trayNotice", got.trayNotice)) got.trayNotice = false;
  if (v->is_object() && !json::boolean(*v, "backgroundNotice", got.backgroundNotice))
    got.backgroundNotice = false;
  return got;
}

Status store(const std::string& conf, const std::function<void(StoredSettings&)>& change) {
  if (conf.empty()) return Error{"no config folder"};
  std::lock_guard lock(settingsLock);
  StoredSettings s = stored(conf);
  change(s);
  if (auto err = os::makeFolder(os::pathText(os::filePath(conf).parent_path())); !err.ok())
    return err;
  return os::replaceFile(conf, encodeStored(s));
}

Settings loadSettings(const std::string& conf) {
  return {stored(conf).date, os::autostart()};
}

WindowSize size(const std::string& conf) {
  StoredSettings s = stored(conf);
  if (fits(s.width, s.height)) return {s.width, s.height};
  return defaultSize;
}

void keepSize(const std::string& conf, int64_t width, int64_t height) {
  // size() answers the default while the file holds no size, so a window still at 480 by 565
  // writes nothing then: the stored height stays 0 and POST /api/fit goes on working.
  if (WindowSize{width, height} == size(conf) || width < minimumSize.width ||
      height < minimumSize.height)
    return;
  auto err = store(conf, [&](StoredSettings& s) {
    s.width = width;
    s.height = height;
  });
  if (!err.ok()) log::print("window size: " + err.error().text);
}

bool trayNoticeShown(const std::string& conf) {
  return stored(conf).trayNotice;
}

void keepTrayNoticeShown(const std::string& conf) {
  auto err = store(conf, [](StoredSettings& s) { s.trayNotice = true; });
  if (!err.ok()) log::print("tray notice: " + err.error().text);
}

bool backgroundNoticeShown(const std::string& conf) {
  return stored(conf).backgroundNotice;
}

void keepBackgroundNoticeShown(const std::string& conf) {
  auto err = store(conf, [](StoredSettings& s) { s.backgroundNotice = true; });
  if (!err.ok()) log::print("background notice: " + err.error().text);
}

void settingsRoutes(http::Router& router, const std::string& conf,
                    const std::function<void(int pixels)>& fit) {
  router.handle("GET /api/settings", [&conf](http::Request&, http::Response& res) {
    json::reply(res, 200, settingsJson(loadSettings(conf)));
  });
  router.handle("POST /api/fit", [&conf, &fit](http::Request& req, http::Response& res) {
    fitWindow(conf, fit, req, res);
  });
  router.handle("POST /api/settings",
                [&conf](http::Request& req, http::Response& res) { saveSettings(conf, req, res); });
}

}  // namespace orvix
