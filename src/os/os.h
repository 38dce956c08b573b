// The operating-system facilities the portable code needs. os_linux.cpp and
// os_windows.cpp implement them; the build picks one.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace orvix::os {

// A file's identity on disk: device and inode, or volume and file index.
// Two paths name the same file exactly when their identities are equal.
struct FileId {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};

// The identity of the file at path; fails when it cannot be read.
Result<FileId> fileId(const std::string& path);

// Keeps every library loaded from now on, by the program, its libraries or
// the system, to the system's own folder: Windows would otherwise look in the
// program's folder first, where a download may sit beside a planted DLL.
// Called first thing in main; Linux never looks there.
void loadSystemLibrariesOnly();

// The full path of the running program file.
Result<std::string> selfPath();

// The arguments this process was started with after its program name, in
// order and unchanged; fails when the system cannot tell. Any thread.
Result<std::vector<std::string>> selfArgs();

// This process's id.
int64_t processId();

// Waits until the process with this id has ended, at most limit. Returns at
// once, without a word, when the process cannot be opened for waiting (gone,
// never there, an id out of range, or no right to it). Any thread.
void waitProcess(int64_t id, std::chrono::milliseconds limit);

// This process's environment as name=value entries, in its own order. Call
// it only while no other thread changes the environment.
std::vector<std::string> environment();

// Removes name from this process's environment, so that no child started
// later inherits it; nothing happens when it is not there. Call it only while
// no other thread reads or changes the environment.
void unsetEnv(const std::string& name);

// A path given as UTF-8 text in the system's own form, for the standard
// library's file calls, and the UTF-8 text of such a path. Windows names
// files in UTF-16: there a path made from a narrow string would read it in
// the ANSI code page. Bytes that are not UTF-8 become U+FFFD on Windows and
// stay as they are on Linux. Any thread.
std::filesystem::path filePath(const std::string& path);
std::string pathText(const std::filesystem::path& path);

// The user's configuration folder; empty when there is none.
std::string configHome();

// The folder of the data the app keeps for itself: $XDG_DATA_HOME/orvix-node
// (~/.local/share/orvix-node) or %LOCALAPPDATA%\Orvix; empty when there is none.
std::string appDataFolder();

// The helper service's socket when ORVIX_HELPER_SOCK names none.
std::string defaultSocket();

// How a failed dial of the helper's socket reads to the user.
enum class DialFault { denied, absent, other };
DialFault dialFault(int sysError);

// A connected socket as the system names it (a file descriptor, or a
// Winsock SOCKET).
using Socket = uint64_t;
// Whether the connection on sock has something to read or has been closed
// or broken by its peer; does not wait. A kept connection that is owed
// nothing has then ended. Any thread.
bool connectionEnded(Socket sock);

// Makes a folder and its missing parents, new ones open to the user alone.
Status makeFolder(const std::string& dir);
// Replaces the file at path whole, so that readers and crashes see the old
// file or the new one, and the new one outlasts a power cut once this
// returns: the text goes to path + ".tmp", is flushed to disk and renamed
// over path, and the folder is flushed. Writers of files in one folder take
// turns, threads and processes alike. Fails with the step that failed; no
// ".tmp" is left then. Any thread.
Status replaceFile(const std::string& path, const std::string& text);

// Whether the program starts at log-in; false when that cannot be read.
// Takes no lock: it sees the state before or after any change. Any thread.
bool autostart();
// Makes the program at path start at log-in, or stops that. Each change is
// whole and outlasts a crash, as one registry value operation does; calls at
// once, from threads or processes, leave the state one of them set. Any
// thread.
Status setAutostart(bool on, const std::string& path);

}  // namespace orvix::os
