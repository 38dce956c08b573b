/*
 * Does the file and environment work behind the os functions, with login start kept as a desktop
 * entry. autostartFile places that entry under configHome; setAutostart writes it through
 * makeFolder and then replaceFile, or unlinks it, and autostart reads it back. Nothing is cached
 * between calls, so an outside change to the entry shows at the next query.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "os.h"

namespace orvix::os {

namespace {

Error sysError(const std::string& what, int err) {
  return Error{what + ": " + std::strerror(err), err};
}

std::string autostartFile() {
  std::string home = configHome();
  return home.empty() ? home : home + "/autostart/orvix-node.desktop";
}

// The Exec key's quoting, then the escapes of a desktop-entry value.
std::string execValue(const std::string& path) {
  // Two layers, in the reverse of the order a reader undoes them: quoting first, value escapes
  // second. A $ becomes \$ and then \\$; a single backslash ends up as four. A percent sign is
  // doubled because Exec takes a lone one as the start of a field code.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// A desktop's session settings switch an entry off with Hidden=true.
bool hiddenEntry(std::istream& in) {
  std::string line;
  bool inMain = false;
  while (std::getline(in, line)) {
    line = trim(line);
    if (!line.empty() && line.front() == '[') {
      inMain = line == "[Desktop Entry]";
      continue;
    }
    size_t eq = line.find('=');
    // The first Hidden key in the main group decides; one in another group is passed over. Only
    // lower-case true counts.
    if (inMain && eq != std::string::npos && trim(line.substr(0, eq)) == "Hidden") {
      return trim(line.substr(eq + 1)) == "true";
    }
  }
  return false;
}

}  // namespace

Result<FileId> fileId(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return sysError("stat " + path, errno);
  // An inode number is unique only within its filesystem, so the device goes with it.
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

Result<std::string> selfPath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{"readlink /proc/self/exe: " + ec.message(), ec.value()};
  return path.string();
}

std::string configHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored and HOME decides: /home/u gives /home/u/.config. With
  // neither, the result is empty, and the autostart functions then have no place for the entry.
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return std::string(home) + "/.config";
  return {};
}

std::string defaultSocket() {
  return "/var/lib/orvix/api/api.sock";
}

DialFault dialFault(int sysError) {
  switch (sysError) {
    case EACCES:
    case EPERM:
      return DialFault::denied;
    case ENOENT:
    case ECONNREFUSED:
      return DialFault::absent;
    default:
      return DialFault::other;
  }
}

Status makeFolder(const std::string& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return std::nullopt;
  auto parent = std::filesystem::path(dir).parent_path();
  // Parents are made first, so /a/b/c recurses up to the nearest folder that exists. The parent of
  // / is / itself, which ends the climb.
  if (!parent.empty() && parent != dir) {
    if (auto err = makeFolder(parent.string())) return err;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return sysError("mkdir " + dir, errno);
  return std::nullopt;
}

Status replaceFile(const std::string& path, const std::string& text) {
  // Beside the target, because rename works only within one filesystem. It swaps the whole file in
  // at once, so a failure before it leaves the old file as it was.
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return sysError("open " + tmp, errno);
  Status err;
  for (size_t at = 0; at < text.size() && !err;) {
    ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n >= 0) {
      // A write may take only part of the text; the next one carries on from there.
      at += static_cast<size_t>(n);
    } else if (errno != EINTR) {
      err = sysError("write " + tmp, errno);
    }
  }
  if (!err && ::fsync(fd) != 0) err = sysError("sync " + tmp, errno);
  if (::close(fd) != 0 && !err) err = sysError("close " + tmp, errno);
  if (err) return err;
  if (std::rename(tmp.c_str(), path.c_str()) != 0) return sysError("rename " + tmp, errno);
  return std::nullopt;
}

bool autostart() {
  std::string file = autostartFile();
  if (file.empty()) return false;
  std::ifstream in(file);
  return in && !hiddenEntry(in);
}

Status setAutostart(bool on, const std::string& path) {
  std::string file = autostartFile();
  if (file.empty()) return Error{"no config folder"};
  if (!on) {
    // An entry that is already gone counts as switched off.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return sysError("remove " + file, errno);
    return std::nullopt;
  }
  if (auto err = makeFolder(std::filesystem::path(file).parent_path().string())) return err;
  return replaceFile(file, "[Desktop Entry]\nType=Application\nName=Orvix Node\nExec=" +
                               execValue(path) + "\nX-GNOME-Autostart-enabled=true\n");
}

}  // namespace orvix::os
