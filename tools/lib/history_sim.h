// Two simulated years of a node's history, for looking at every span of the
// History view at once and for the benchmark. Development only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "core/history_store.h"

namespace orvix::devsim {

// The simulated node's sample at time at: stored data growing over the
// years, traffic with a daily rhythm, and now and then a stretch with no
// helper, the helper refusing, or the app not running (no sample at all).
// None for the times the app was not running.
std::optional<Sample> simulatedSample(int64_t at, int64_t start);

// Fills the history file at path with the samples of the years before now:
// one every 15 seconds for the last two days (as the tray reads them),
// one every five minutes before that, which the summaries take the same.
// progress, when given, hears the share done now and then.
Status fillHistory(const std::string& path, int64_t now, int years = 2,
                   const std::function<void(double)>& progress = nullptr);

}  // namespace orvix::devsim
