// The setup and removal starts: administrator rights, private staging
// folders, the helper and removal copies, and the wizard over them.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "setup.h"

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

// Writes a file that must not exist yet, executable. A partly written file
// is left for the caller's folder removal.
Status writeNew(const std::string& path, std::span<const unsigned char> bytes);

// The setup start: the helper payload into a staging folder, the setup
// wizard over it, the folder removed on every way out.
Status runSetup(std::span<const unsigned char> payload, const Wizard& wizard);
Status runSetup(std::span<const unsigned char> payload, const Wizard& wizard,
                const std::string& tmp);

// The removal start. The installed program copies itself into a staging
// folder and starts the copy; the copy runs the removal wizard with the
// installed helper and then disposes of itself.
Status runRemove(const Wizard& wizard);
Status runRemove(const Wizard& wizard, const std::string& self, const std::string& tmp);

// What the platform gives the starts (setup_start_linux.cpp).
namespace stage {

extern const char* const helperName;       // the helper's file in a staging folder
extern const char* const copyName;         // the removal copy's file
extern const char* const installedHelper;  // the helper the removal wizard runs

bool elevated();
// Starts self elevated with args without waiting; a declined prompt is no error.
Status relaunch(const std::string& self, const std::vector<std::string>& args);
// The arguments of pkexec for that: self and args behind env, which hands on
// what a window needs to reach the user's display.
std::vector<std::string> pkexecArgs(const std::string& self, const std::vector<std::string>& args);
// Windows: the access list of a staging folder, as SDDL: administrators and
// the system only, nothing inherited from the folder above.
extern const char* const lockedAccess;
// Windows: what a failed "runas" start with this system error code reports;
// none when the user declined the prompt.
Status relaunchFailure(unsigned long code);
// The temporary-files folder.
std::string tempDir();
// Fills bytes from the cryptographic random source.
Status random(std::span<unsigned char> bytes);
// Makes the folder open to administrators only; fails when it exists.
Status privateDir(const std::string& path);
// Gets rid of the removal copy file and its folder once its wizard has ended.
void discardCopy(const std::string& file);

}  // namespace stage
}  // namespace orvix
