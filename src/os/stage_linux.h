// The Linux side of the setup and removal starts' elevation, seen by its tests.
#pragma once

#include <string>
#include <vector>

namespace orvix::stage {

// The arguments of pkexec for a relaunch: self and args behind env, which
// hands on what a window needs to reach the user's display.
std::vector<std::string> pkexecArgs(const std::string& self, const std::vector<std::string>& args);

}  // namespace orvix::stage
