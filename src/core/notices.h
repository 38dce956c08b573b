// What the desktop is told of the node's changes, tick by tick of the tray's
// status loop: a problem it did not have, going offline for a while and
// coming back, a data move that finished or failed. A state that is already
// there at the first status is no news, nor is the same change twice.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "core/helper.h"

namespace orvix {

struct Notice {
  std::string id;  // a later notice with the same id takes its place
  std::string title;
  std::string body;
};

class Notices {
 public:
  // The ticks at which the running node, online before, has been seen
  // offline in a row before that is told: the tick it went and two more.
  static constexpr int offlineTicks = 3;

  // Takes the status of one tick and gives at most one notice for it: the
  // changes of one tick come together. A tick without a status (no helper)
  // tells nothing and forgets nothing.
  std::optional<Notice> next(const std::optional<TrayStatus>& status);

 private:
  bool seen_ = false;  // a first status has been taken as it was
  std::set<std::string> problems_;
  bool wasOnline_ = false;
  int offline_ = 0;  // ticks in a row seen offline while running
  bool toldOffline_ = false;
  std::optional<MoveState> move_;
};

}  // namespace orvix
