// Which face a start of the program shows.
#pragma once

#include <span>
#include <string>

namespace orvix {

enum class Start { dashboard, setup, remove };

// The start for the arguments after the program name: the setup build (a
// non-empty payload) always sets up; otherwise "--uninstall" or "-uninstall",
// exactly and at any position, removes.
Start chooseStart(std::span<const std::string> args, bool payload);

}  // namespace orvix
