/*
 * Turns launch arguments into a choice of face by whole-string search; arguments that match
 * nothing are ignored and fall to the dashboard and to opening it.
 */
#include "core/entry.h"

#include <algorithm>

namespace orvix {

Start chooseStart(std::span<const std::string> args, bool payload) {
  if (payload) return Start::setup;
  for (const char* flag : {"--uninstall", "-uninstall"}) {
    if (std::find(args.begin(), args.end(), flag) != args.end()) return Start::remove;
  }
  return Start::dashboard;
}

Ask dashboardAsk(std::span<const std::string> args) {
  return std::find(args.begin(), args.end(), "--quit") != args.end() ? Ask::quit : Ask::open;
}

}  // namespace orvix
