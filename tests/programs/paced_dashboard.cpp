// The dashboard app as orvix-node runs it, with the tray's status tick
// shortened, so that the desktop tests see its icon and notifications
// follow the helper in seconds rather than minutes.
//
//   orvix-paced-dashboard TICK     TICK in milliseconds
//
// It reads ORVIX_HELPER_SOCK and ORVIX_GUI_HIDDEN as orvix-node does.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/dashboard.h"
#include "base/assets.h"
#include "base/log.h"
#include "core/helper.h"
#include "core/self_replace.h"
#include "core/settings.h"

int main(int argc, char** argv) {
  long tick = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
  const char* sock = std::getenv("ORVIX_HELPER_SOCK");
  if (tick <= 0 || !sock) {
    std::fprintf(stderr, "usage: ORVIX_HELPER_SOCK=SOCKET orvix-paced-dashboard TICK\n");
    return 2;
  }
  orvix::selfFile();
  auto helper = orvix::newHelper(sock, nullptr);
  helper->conf = orvix::settingsFiles();
  auto pages = helper->routes(orvix::http::fileServer(orvix::assets()));
  orvix::DashboardTimes times;
  times.status = std::chrono::milliseconds(tick);
  if (auto err = orvix::dashboard(*helper, std::move(pages), times); !err.ok())
    orvix::log::fatal(err.error().text);
  return 0;
}
