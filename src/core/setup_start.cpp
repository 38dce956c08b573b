/*
 * Prepares the setup and removal wizards: it obtains administrator rights, makes a private folder,
 * puts a program in it and hands the wizard a Setup over the helper. The short runSetup() and
 * runRemove() settle the rights and then call the longer forms, which take their paths as
 * arguments. Removal passes through runRemove() in two processes, told apart by the program's file
 * name: the first copies and starts itself, the second checks the installed helper and shows the
 * wizard.
 */
#include "core/setup_start.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "os/file.h"
#include "os/os.h"
#include "os/process.h"

namespace orvix {
namespace {

namespace fs = std::filesystem;

// Removes a staging folder with everything in it when it goes out of scope.
class Staged {
 public:
  explicit Staged(std::string dir) : dir_(std::move(dir)) {}
  // A second owner would delete the folder while the first still needed it.
  Staged(const Staged&) = delete;
  Staged& operator=(const Staged&) = delete;
  ~Staged() {
    // Takes the failure in place of a throw, which must not leave a destructor; a folder that
    // cannot be removed stays behind.
    std::error_code ec;
    fs::remove_all(os::filePath(dir_), ec);
  }

 private:
  std::string dir_;
};

Result<std::vector<unsigned char>> readAll(const std::string& path) {
  // Cleared so that a value left by an earlier call is not reported as the reason for this
  // failure.
  errno = 0;
  std::ifstream in(os::filePath(path), std::ios::binary);
  if (!in) return Error{"open " + path + ": " + std::generic_category().message(errno), errno};
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  if (in.bad()) return Error{"read " + path + ": " + std::generic_category().message(errno), errno};
  return bytes;
}

}  // namespace

Result<bool> admin(const std::vector<std::string>& args) {
  if (stage::elevated()) return true;
  auto self = os::selfPath();
  if (!self.ok()) return self.error();
  if (auto err = stage::relaunch(self.value(), args); !err.ok())
    return Error{"this needs an administrator: " + err.error().text, err.error().sys};
  return false;
}

Result<std::string> lockedDir() {
  return lockedDir(stage::tempDir());
}

Result<std::string> lockedDir(const std::string& dir) {
  unsigned char bytes[8];
  if (auto err = stage::random(bytes); !err.ok()) return err.error();
  static constexpr char digits[] = "0123456789abcdef";
  std::string name = "orvix-setup-";
  for (unsigned char b : bytes) {
    // High half first, two digits to a byte: 0xa7 adds "a7", and eight bytes make the 16 digits.
    name += digits[b >> 4];
    name += digits[b & 15];
  }
  auto path = os::pathText(os::filePath(dir) / name);
  if (auto err = stage::privateDir(path); !err.ok()) return err.error();
  return path;
}

Status runSetup(std::span<const unsigned char> payload, const Wizard& wizard) {
  auto carryOn = admin({});
  if (!carryOn.ok()) return carryOn.error();
  // Not an error: the elevated process does the work, if there is one, and this one ends quietly.
  if (!carryOn.value()) return {};
  return runSetup(payload, wizard, stage::tempDir());
}

Status runSetup(std::span<const unsigned char> payload, const Wizard& wizard,
                const std::string& tmp) {
  auto dir = lockedDir(tmp);
  if (!dir.ok()) return dir.error();
  // Declared before the Setup so that it is destroyed after it: the Setup first joins its task,
  // and only then does the folder with the helper go.
  Staged staged(dir.value());
  auto file = os::pathText(os::filePath(dir.value()) / stage::helperName);
  if (auto err = os::writeNew(file, payload); !err.ok()) return err;
  Setup s(file);
  return wizard(s, "Orvix Node Setup", "/setup.html");
}

Status runRemove(const Wizard& wizard) {
  auto carryOn = admin({"--uninstall"});
  if (!carryOn.ok()) return carryOn.error();
  if (!carryOn.value()) return {};
  auto self = os::selfPath();
  if (!self.ok()) return self.error();
  return runRemove(wizard, self.value(), stage::tempDir());
}

Status lockedDown(const std::string& file, const std::string& root) {
  const fs::path top = os::filePath(root);
  // For /r/a/b below /r this checks /r/a/b and /r/a, then stops. The second condition ends the
  // walk when file is not below root, since the parent of a file system's root is that root again.
  for (fs::path at = os::filePath(file); at != top && at.has_relative_path();
       at = at.parent_path()) {
    std::error_code ec;
    // Looks at a link itself, not its target. Only a plain "not found" is skipped; a status that
    // cannot be read still goes to adminOnly.
    if (fs::symlink_status(at, ec).type() == fs::file_type::not_found) continue;
    if (auto err = stage::adminOnly(os::pathText(at)); !err.ok())
      return Error{"the removal runs nothing as administrator: " + err.error().text +
                       ", so the helper program there may not be the one that was installed",
                   err.error().sys};
  }
  return {};
}

Status runRemove(const Wizard& wizard, const std::string& self, const std::string& tmp) {
  if (os::filePath(self).filename() == stage::copyName) {
    // Comes before the Setup exists, so a failed check starts no helper; the copy is discarded in
    // that case too.
    Status err = lockedDown(stage::installedHelper, stage::helperRoot);
    if (err.ok()) {
      Setup s(stage::installedHelper);
      err = wizard(s, "Remove Orvix Node", "/remove.html");
    }
    stage::discardCopy(self);
    return err;
  }
  // The installed program: the removal runs from a copy, so that this file
  // is not in use while the helper removes it.
  auto bytes = readAll(self);
  if (!bytes.ok()) return bytes.error();
  auto dir = lockedDir(tmp);
  if (!dir.ok()) return dir.error();
  auto copy = os::pathText(os::filePath(dir.value()) / stage::copyName);
  if (auto err = os::writeNew(copy, bytes.value()); !err.ok()) {
    // Cleans up on this path only: after a good write the folder must outlast this process,
    // because the copy runs from it.
    Staged gone(dir.value());
    return err;
  }
  return process::spawn(copy, {"--uninstall"});
}

}  // namespace orvix
