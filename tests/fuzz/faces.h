// The dashboard's and the wizard's local API as the fuzz targets drive them:
// the real routers, with a helper socket that does not exist, a helper
// program that does not exist, and callbacks that neither block nor open
// anything. Settings and the start-at-log-in entry go to a folder of the
// run's own, removed at exit.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/assets.h"
#include "base/http.h"
#include "base/json.h"
#include "core/helper.h"
#include "core/setup.h"

namespace fuzz {

// Stops the run as a crash, with the input that broke the rule saved.
inline void require(bool rule) {
  if (!rule) __builtin_trap();
}

inline std::string_view text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A folder of the run's own, on tmpfs where there is one: some targets
// write a file on every input.
inline const std::string& home() {
  // Never destroyed: the exit handler that removes the folder runs after
  // the destructors of statics made later.
  static const std::string* dir = [] {
    std::string base = access("/dev/shm", W_OK) == 0
                           ? "/dev/shm"
                           : std::filesystem::temp_directory_path().string();
    auto made = new std::string(base + "/orvix-fuzz-XXXXXX");
    require(mkdtemp(made->data()) != nullptr);
    setenv("XDG_CONFIG_HOME", made->c_str(), 1);
    std::atexit([] { std::filesystem::remove_all(home()); });
    return made;
  }();
  return *dir;
}

inline orvix::Result<std::string> picked(const std::string& start) {
  if (start.empty()) return orvix::Error{"cancelled by user"};
  return start;
}

struct Faces {
  std::unique_ptr<orvix::Helper> helper;
  orvix::Setup setup;
  orvix::http::Handler dashboard;
  orvix::http::Handler wizard;

  Faces() : setup(home() + "/no-helper") {
    helper = orvix::newHelper(home() + "/no-helper.sock",
                              [](const std::string&) { return orvix::Status(); });
    helper->conf = home() + "/orvix-node/settings.json";
    helper->pick = picked;
    helper->fit = [](int) {};
    setup.pick = picked;
    setup.open = [](const std::string&) { return orvix::Status(); };
    setup.quit = [] {};
    dashboard = helper->routes(orvix::http::fileServer(orvix::assets()));
    wizard = setup.routes(orvix::http::fileServer(orvix::assets()));
  }

  // Answers one request, after any run it started has ended, so that each
  // input meets the same wizard.
  orvix::http::RecordedResponse answer(bool wizardFace, orvix::http::Request& req) {
    orvix::http::RecordedResponse res;
    (wizardFace ? wizard : dashboard)(req, res);
    setup.wait();
    return res;
  }
};

// What every answer of the local API holds to: a status, and a JSON body
// whole wherever it says JSON.
inline void checkAnswer(const orvix::http::RecordedResponse& res) {
  require(res.status >= 200 && res.status <= 599);
  if (res.status == 204) require(res.body.empty());
  if (res.header("Content-Type") == "application/json" && !res.body.empty()) {
    require(orvix::json::Value::accept(res.body));
  }
  if (res.status == 405) require(!res.header("Allow").empty());
}

}  // namespace fuzz
