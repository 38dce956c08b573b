// A stand-in dashboard for the self-replacement tests: it starts as the app
// does (waitOld, then selfFile), writes down how it was started, and watches
// its own program file with short times until SIGTERM.
//
//   orvix-self-replace-probe DIR SOCKET TICK DEADLINE POLL OLDLIMIT [ARG...]
//
// Times are in milliseconds. The record goes to DIR/probe-PID.json, and
// DIR/left-PID is made as a restart ends the probe. The window counts as
// hidden exactly when ORVIX_GUI_HIDDEN was "1" at start.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "core/helper.h"
#include "core/self_replace.h"
#include "os/os.h"
#include "os/process.h"

namespace {

using nlohmann::json;
using std::chrono::milliseconds;

json envValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? json(v) : json(nullptr);
}

// Whether a child started now would find ORVIX_GUI_WAIT in its environment.
bool childSeesWait() {
  auto ex = orvix::process::run("/bin/sh", {"-c", "env | grep -q '^ORVIX_GUI_WAIT='"}, {});
  return ex.result.ok();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::cerr
        << "usage: orvix-self-replace-probe DIR SOCKET TICK DEADLINE POLL OLDLIMIT [ARG...]\n";
    return 2;
  }
  // Taken by sigwait below, never by a thread that happens to be running.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::string dir = argv[1], sock = argv[2];
  orvix::WatchTimes times{milliseconds(std::atoll(argv[3])), milliseconds(std::atoll(argv[4])),
                          milliseconds(std::atoll(argv[5])), milliseconds(std::atoll(argv[6]))};

  json record;
  record["waitGiven"] = envValue("ORVIX_GUI_WAIT");
  orvix::waitOld(times.oldLimit);
  record["waitKept"] = envValue("ORVIX_GUI_WAIT");
  const auto& self = orvix::selfFile();
  record["pid"] = orvix::os::processId();
  record["args"] = std::vector<std::string>(argv + 1, argv + argc);
  record["hidden"] = envValue("ORVIX_GUI_HIDDEN");
  record["inode"] = self.id ? self.id->index : 0;
  record["childSeesWait"] = childSeesWait();
  const bool hidden = record["hidden"] == "1";
  auto file = dir + "/probe-" + std::to_string(orvix::os::processId()) + ".json";
  if (auto err = orvix::os::replaceFile(file, record.dump()); !err.ok()) {
    std::cerr << err.error().text << "\n";
    return 1;
  }

  auto helper = orvix::newHelper(sock, {});
  std::jthread watch([&](std::stop_token life) {
    orvix::watchSelf(
        life, [hidden] { return hidden; },
        [&](std::stop_token asked) { return helper->serial(asked); }, times,
        [&] {
          auto left = dir + "/left-" + std::to_string(orvix::os::processId());
          if (auto err = orvix::os::replaceFile(left, ""); !err.ok())
            std::cerr << err.error().text << "\n";
        });
  });
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
