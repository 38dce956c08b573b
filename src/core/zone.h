// The user's days: a time zone as the page gives it, so that the history is
// grouped by the days the user lives in, not by UTC's. The page knows its
// zone's rules (daylight saving included); the program does not need a zone
// database of its own for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace orvix {

class Zone {
 public:
  // UTC, for a request that names no zone.
  Zone() = default;

  // The zone in the page's words: its offset east of UTC in minutes, then
  // each change as Unix seconds and the offset from then on, in order:
  // "-480,1741514400:-420,1762074000:-480". None for anything else, or for
  // more changes, or larger offsets, than any real zone has.
  static std::optional<Zone> parse(std::string_view text);

  // Seconds east of UTC at Unix time t.
  int64_t offset(int64_t t) const;
  // The Unix time at which the local day holding t began.
  int64_t dayStart(int64_t t) const;

 private:
  int64_t first_ = 0;
  std::vector<std::pair<int64_t, int64_t>> changes_;  // from when, seconds east
};

}  // namespace orvix
