// Which face a start of the program shows. A start is one launch of the
// program; its face is what that launch is to the user: the dashboard app
// (window and tray), the setup wizard or the removal wizard, each with its
// pages and local API.
#pragma once

#include <span>
#include <string>

namespace orvix {

enum class Start { dashboard, setup, remove };

// The start for the arguments after the program name: the setup build (a
// non-empty payload) always sets up; otherwise "--uninstall" or "-uninstall",
// exactly and at any position, removes.
Start chooseStart(std::span<const std::string> args, bool payload);

// What a start of the dashboard asks of the dashboard already running, if
// one is: to show its window (a plain start, or "--open", which the
// desktop entry's "Open" gives), or to quit ("--quit", anywhere among the
// arguments). A quit with none running starts nothing.
enum class Ask { open, quit };
Ask dashboardAsk(std::span<const std::string> args);

}  // namespace orvix
