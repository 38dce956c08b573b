// The setup and removal starts: administrator rights, private staging
// folders, the helper and removal copies, and the wizard over them.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/setup.h"
#include "os/stage.h"

namespace orvix {

// Shows a wizard over a setup record until it ends; the window shell gives it.
using Wizard = std::function<Status(Setup& s, const std::string& title, const std::string& page)>;

// True when this process may carry on with administrator rights. Otherwise
// the program has been started again elevated with args, or the user
// declined, and this process ends; an error when the relaunch failed.
Result<bool> admin(const std::vector<std::string>& args);

// A new folder for staging in dir (the temporary folder by default), open
// to administrators only, named "orvix-setup-" and 16 random hexadecimal
// digits. Fails when it exists already; there is no second attempt.
Result<std::string> lockedDir();
Result<std::string> lockedDir(const std::string& dir);

// The setup start: the helper payload into a staging folder, the setup
// wizard over it, the folder removed on every way out.
Status runSetup(std::span<const unsigned char> payload, const Wizard& wizard);
Status runSetup(std::span<const unsigned char> payload, const Wizard& wizard,
                const std::string& tmp);

// Whether the program at file, and each folder above it below root, can be
// changed by administrators alone; what is not there is skipped. The
// removal runs the installed helper as administrator: a folder that a
// standard user made or may write could hold anyone's program.
Status lockedDown(const std::string& file, const std::string& root);

// The removal start. The installed program copies itself into a staging
// folder and starts the copy; the copy runs the removal wizard with the
// installed helper, once lockedDown has found it out of other users'
// reach, and then disposes of itself.
Status runRemove(const Wizard& wizard);
Status runRemove(const Wizard& wizard, const std::string& self, const std::string& tmp);

}  // namespace orvix
