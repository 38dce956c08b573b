// orvix-node and orvix-node-setup: the dashboard app with its tray, the
// removal wizard with --uninstall, and in the setup build the setup wizard.
#include <cstdlib>
#include <string>
#include <vector>

#include "app/dashboard.h"
#include "app/wizard.h"
#include "base/assets.h"
#include "base/log.h"
#include "base/payload.h"
#include "core/entry.h"
#include "core/helper.h"
#include "core/history.h"
#include "core/self_replace.h"
#include "core/settings.h"
#include "core/setup_start.h"
#include "os/os.h"
#include "shell/message_box.h"

namespace {

// Runs a wizard when this start asks for one; true when it did, whatever came of it.
bool setupMode(const std::vector<std::string>& args) {
  using orvix::Start;
  orvix::Status err;
  switch (orvix::chooseStart(args, !orvix::helperPayload().empty())) {
    case Start::setup:
      err = orvix::runSetup(orvix::helperPayload(), orvix::wizard);
      break;
    case Start::remove:
      err = orvix::runRemove(orvix::wizard);
      break;
    case Start::dashboard:
      return false;
  }
  if (!err.ok()) orvix::shell::startFailed("Orvix Node", err.error());
  return true;
}

// The arguments as the system has them (on Windows the wide command line,
// as UTF-8); the C runtime's own where the system cannot tell.
std::vector<std::string> startArgs(int argc, char** argv) {
  auto args = orvix::os::selfArgs();
  if (args.ok()) return args.value();
  return {argv + 1, argv + argc};
}

std::string helperSocket() {
  const char* sock = std::getenv("ORVIX_HELPER_SOCK");
  return sock && sock[0] ? sock : orvix::os::defaultSocket();
}

}  // namespace

int main(int argc, char** argv) {
  orvix::os::loadSystemLibrariesOnly();
  auto args = startArgs(argc, argv);
  if (setupMode(args)) return 0;
  orvix::waitOld();
  // Takes the identity of this program's file now, before an update can
  // replace the file on disk: the watch for a newer program and the page's
  // "update" flag compare the file then on disk against it.
  orvix::selfFile();
  auto helper = orvix::newHelper(helperSocket(), nullptr);
  helper->conf = orvix::settingsFiles();
  // Each read of the tray's status loop is a sample of the node's history.
  orvix::History::Options kept;
  kept.path = orvix::historyFile();
  orvix::History history(kept);
  helper->sampled = [&history](const orvix::StatusRead& read) { history.take(read); };
  auto pages =
      orvix::historyRoutes(history, helper->routes(orvix::http::fileServer(orvix::assets())));
  if (auto err = orvix::dashboard(*helper, std::move(pages), {}, orvix::dashboardAsk(args));
      !err.ok())
    orvix::log::fatal(err.error().text);
  return 0;
}
