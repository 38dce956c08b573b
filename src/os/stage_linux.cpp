#include "os/stage_linux.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "os/process.h"
#include "os/stage.h"
#include "os/sys_linux.h"

namespace orvix::stage {

const char* const helperName = "orvix-helper";
const char* const copyName = "orvix-node-uninstall";
const char* const installedHelper = "/var/lib/orvix/helper/orvix-helper";
const char* const helperRoot = "/var/lib";

bool elevated() {
  return ::geteuid() == 0;
}

std::vector<std::string> pkexecArgs(const std::string& self, const std::vector<std::string>& args) {
  // pkexec clears the environment; the wizard's window still has to reach
  // the user's display.
  std::vector<std::string> a{"env"};
  for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}) {
    if (const char* v = std::getenv(name)) a.push_back(std::string(name) + "=" + v);
  }
  // X falls back to this cookie file when XAUTHORITY is unset, but root's
  // home is another.
  const char* home = std::getenv("HOME");
  if (std::getenv("DISPLAY") && !std::getenv("XAUTHORITY") && home && *home) {
    std::string cookie = std::string(home) + "/.Xauthority";
    if (::access(cookie.c_str(), F_OK) == 0) a.push_back("XAUTHORITY=" + cookie);
  }
  a.push_back(self);
  a.insert(a.end(), args.begin(), args.end());
  return a;
}

Status relaunch(const std::string& self, const std::vector<std::string>& args) {
  // Not waited for: a declined prompt only ends pkexec.
  return process::spawn("pkexec", pkexecArgs(self, args));
}

std::string tempDir() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

Status random(std::span<unsigned char> bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + at, bytes.size() - at, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sys::error("getrandom", errno);
    at += static_cast<size_t>(n);
  }
  return {};
}

Status privateDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return sys::error("mkdir " + path, errno);
  return {};
}

Status adminOnly(const std::string& path) {
  // The link itself: what it points to is not what the path's folders guard.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return sys::error("stat " + path, errno);
  if (S_ISLNK(st.st_mode)) return Error{path + " is a symbolic link"};
  if (st.st_uid != 0) return Error{path + " is owned by user " + std::to_string(st.st_uid)};
  if (st.st_mode & S_IWOTH) return Error{path + " can be changed by every user"};
  if ((st.st_mode & S_IWGRP) && st.st_gid != 0)
    return Error{path + " can be changed by group " + std::to_string(st.st_gid)};
  return {};
}

void discardCopy(const std::string& file) {
  // A running program file can go at once. Its folder goes only when empty,
  // so a copy placed anywhere else never takes more with it.
  ::unlink(file.c_str());
  ::rmdir(std::filesystem::path(file).parent_path().c_str());
}

}  // namespace orvix::stage
