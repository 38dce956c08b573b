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

}  // namespace orvix
