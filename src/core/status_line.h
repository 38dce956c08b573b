// The tray's status line: the helper's state in one line, and the loop that
// reads the status and shows it at every tick.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "core/helper.h"

namespace orvix {

// The tray's line for the helper's state; none: the helper gave none.
std::string statusLine(const std::optional<std::string>& state);

// Shows the status at once and then at every tick until life ends: its
// line, and the status it was read from (none: no helper).
void statusLoop(
    std::stop_token life, const std::function<std::optional<TrayStatus>(std::stop_token)>& state,
    const std::function<void(const std::string& line, const std::optional<TrayStatus>&)>& show,
    std::chrono::milliseconds every);

}  // namespace orvix
