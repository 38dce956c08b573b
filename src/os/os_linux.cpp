/*
 * Answers the portable code's questions from /proc, the environment and plain system calls, and
 * keeps the app's files and its log-in entry. A change to a file goes through a turn on its
 * folder, then a temporary file, a rename and a flush of the folder. Switching autostart on uses
 * that same path, while switching it off removes the entry under a turn of its own. The mutex
 * behind a turn is not recursive, so replaceFile must not be called while a FolderTurn is held.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "base/text.h"
#include "os/file.h"
#include "os/os.h"
#include "os/sys_linux.h"

extern char** environ;

namespace orvix::os {

namespace {

// Empty when there is no configuration folder, which the callers test before using the path.
std::string autostartFile() {
  std::string home = configHome();
  return home.empty() ? home : home + "/autostart/orvix-node.desktop";
}

// The Exec key's quoting, then the escapes of a desktop-entry value.
std::string execValue(const std::string& path) {
  // First pass: a path /a%$b becomes "/a%%\$b" with its quotes. The percent sign is doubled
  // because a single one starts a field code such as %f.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  // Second pass: each backslash is doubled again, so the example ends as "/a%%\\$b", and one
  // backslash in the path ends as four.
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

// A desktop's session settings switch an entry off with Hidden=true.
bool hiddenEntry(std::istream& in) {
  // A desktop entry's blanks, and the carriage return of a file with DOS
  // line ends.
  constexpr std::string_view blanks = " \t\r";
  std::string raw;
  bool inMain = false;
  while (std::getline(in, raw)) {
    std::string_view line = trim(raw, blanks);
    if (!line.empty() && line.front() == '[') {
      // Other groups, such as desktop actions, may carry keys of the same name; those do not
      // count.
      inMain = line == "[Desktop Entry]";
      continue;
    }
    size_t eq = line.find('=');
    if (inMain && eq != std::string::npos && trim(line.substr(0, eq), blanks) == "Hidden") {
      // The first Hidden key of the main group decides; later ones are not read.
      return trim(line.substr(eq + 1), blanks) == "true";
    }
  }
  return false;
}

std::mutex folderWrites;

// Writers of one folder's files take turns: threads of this process on
// folderWrites, other processes on a lock of the folder itself, which the
// system drops when its holder dies. The open folder also flushes renames
// and removals in it to disk.
class FolderTurn {
 public:
  // The members are set up in the order they are declared, so the mutex is held before the folder
  // is opened. They go in reverse: the descriptor, and the lock with it, before the mutex.
  explicit FolderTurn(std::string dir)
      : turn_(folderWrites),
        dir_(std::move(dir)),
        fd_(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_.get() < 0) {
      // Kept at once, since later calls may change errno before opened() reports it.
      err_ = errno;
      return;
    }
    // Where the file system has no such locks (some network ones), only the
    // threads take turns.
    while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }

  Status opened() const {
    if (fd_.get() < 0) return sys::error("open " + dir_, err_);
    return {};
  }
  Status sync() const {
    if (auto err = opened(); !err.ok()) return err;
    if (::fsync(fd_.get()) != 0) return sys::error("sync " + dir_, errno);
    return {};
  }

 private:
  std::lock_guard<std::mutex> turn_;
  std::string dir_;
  sys::Fd fd_;
  int err_ = 0;
};

std::string folderOf(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  // A bare file name has no parent part; its folder is the current one.
  return dir.empty() ? "." : dir;
}

}  // namespace

Result<FileId> fileId(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return sys::error("stat " + path, errno);
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

void loadSystemLibrariesOnly() {
  // The dynamic loader never looks in the program's folder unless told to.
}

Result<std::string> selfPath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{"readlink /proc/self/exe: " + ec.message(), ec.value()};
  return path.string();
}

Result<std::vector<std::string>> selfArgs() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The check for empty text also makes sure that there is a first argument to erase below.
  if (!in.is_open() || all.empty()) return Error{"cannot read /proc/self/cmdline"};
  // Each argument ends with a NUL; the first is the program itself.
  std::vector<std::string> args;
  // Searching for each NUL keeps empty arguments: prog, NUL, -x, NUL, NUL gives prog, -x and an
  // empty one, of which the last two are returned.
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, at, end - at);
    at = end + 1;
  }
  args.erase(args.begin());
  return args;
}

int64_t processId() {
  return ::getpid();
}

void waitProcess(int64_t id, std::chrono::milliseconds limit) {
  // A larger id would be cut by the cast to pid_t and could name another process.
  if (id <= 0 || id > INT_MAX) return;
  sys::Fd process = sys::processFd(static_cast<pid_t>(id));
  // It turns readable once the process has ended, reaped or not.
  if (process.get() >= 0) sys::readableBy(process.get(), Deadline::in(limit));
}

std::vector<std::string> environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

void unsetEnv(const std::string& name) {
  ::unsetenv(name.c_str());
}

std::filesystem::path filePath(const std::string& path) {
  return path;
}

std::string pathText(const std::filesystem::path& path) {
  return path.native();
}

std::string configHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // The XDG rules have a relative path ignored; HOME then decides.
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return std::string(home) + "/.config";
  return {};
}

std::string appDataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/orvix-node";
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return std::string(home) + "/.local/share/orvix-node";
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
    // A refused connection means that the socket file is there but nobody listens on it, which to
    // the user is the same as no helper.
    case ECONNREFUSED:
      return DialFault::absent;
    default:
      return DialFault::other;
  }
}

bool connectionEnded(Socket sock) {
  pollfd p{static_cast<int>(sock), POLLIN | POLLRDHUP, 0};
  // The zero timeout makes poll return at once. Hang-ups and errors are reported without being
  // asked for, and a failed poll, -1, counts as ended too.
  return ::poll(&p, 1, 0) != 0;
}

Status makeFolder(const std::string& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  auto parent = std::filesystem::path(dir).parent_path();
  // The recursion climbs to the first folder that exists; it stops at the root, which is its own
  // parent, and at the empty parent of a relative name.
  if (!parent.empty() && parent != dir) {
    if (auto err = makeFolder(parent.string()); !err.ok()) return err;
  }
  // EEXIST is no failure: another process may have made the folder since the check above.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return sys::error("mkdir " + dir, errno);
  return {};
}

Status replaceFile(const std::string& path, const std::string& text) {
  // Held to the end, because writers of the same path share one ".tmp" name and would otherwise
  // write into each other's text.
  FolderTurn turn(folderOf(path));
  if (auto err = turn.opened(); !err.ok()) return err;
  std::string tmp = path + ".tmp";
  Status err = writeFlushed(tmp, text);
  if (err.ok() && std::rename(tmp.c_str(), path.c_str()) != 0)
    err = sys::error("rename " + tmp, errno);
  if (!err.ok()) {
    ::unlink(tmp.c_str());
    return err;
  }
  // The rename itself is on disk only after this flush. When the flush fails, the new file is
  // already in place, though the call reports an error.
  return turn.sync();
}

bool autostart() {
  std::string file = autostartFile();
  if (file.empty()) return false;
  std::ifstream in(file);
  // A missing or unreadable entry leaves the stream failed, which reads as off.
  return in && !hiddenEntry(in);
}

Status setAutostart(bool on, const std::string& path) {
  std::string file = autostartFile();
  if (file.empty()) return Error{"no config folder"};
  if (!on) {
    FolderTurn turn(folderOf(file));
    // When the autostart folder does not exist, this fails with ENOENT and the call succeeds: the
    // program is already off.
    bool removed = ::unlink(file.c_str()) == 0;
    if (!removed && errno != ENOENT) return sys::error("remove " + file, errno);
    // What a writer killed mid-write left.
    removed = ::unlink((file + ".tmp").c_str()) == 0 || removed;
    // The unlink stands before the || so that it runs whatever came before; the folder is flushed
    // only when something was removed.
    return removed ? turn.sync() : Status();
  }
  // replaceFile opens the folder for its turn, so the folder must exist first.
  if (auto err = makeFolder(std::filesystem::path(file).parent_path().string()); !err.ok())
    return err;
  // The entry is written anew as a whole, so a Hidden=true that the session settings put there is
  // gone and the program starts again.
  return replaceFile(file, "[Desktop Entry]\nType=Application\nName=Orvix Node\nExec=" +
                               execValue(path) + "\nX-GNOME-Autostart-enabled=true\n");
}

}  // namespace orvix::os
