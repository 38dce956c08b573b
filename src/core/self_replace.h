// The running program file's identity, whether it has been replaced, and the
// hand-over to a replaced program file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "os/os.h"

namespace orvix {

struct SelfFile {
  std::string path;              // empty when the system could not tell
  std::optional<os::FileId> id;  // none when the file could not be read
};

// The file at path as it is now.
SelfFile identify(std::string path);

// Taken on the first call, from any thread, and the same ever after.
const SelfFile& selfFile();

// True when the file now at selfFile's path is another file than the one started.
bool replaced();
bool replaced(const SelfFile& self);

// The pace of the self-replacement watch. The product keeps these; tests
// shorten them.
struct WatchTimes {
  std::chrono::milliseconds tick = std::chrono::seconds(30);       // look at the file
  std::chrono::milliseconds deadline = std::chrono::seconds(180);  // wait for a newer helper
  std::chrono::milliseconds poll = std::chrono::seconds(2);        // ask the helper meanwhile
  std::chrono::milliseconds oldLimit = std::chrono::seconds(15);   // waitOld's longest wait
  // How long the new program is watched before this one ends: it waits for
  // this one first, so one that has ended by then could not start at all.
  std::chrono::milliseconds grace = std::chrono::seconds(2);
};

// Watches selfFile until life ends. When the file has been replaced by
// another one, waits (up to the deadline) for serial to give more than it
// gave first, then restarts into the new file, keeping the window hidden
// when hiddenProbe says it is. A restart that fails, or whose program ends
// within the grace time, is logged once and tried again at each tick while
// the file stays the same new one.
// Returns at once when selfFile has no identity. serial gives none when the
// helper did not answer; it is handed life, and must give up once life ends
// so that the watch ends with it. leaving runs, on the watch's thread, right
// before a restart ends this process.
void watchSelf(std::stop_token life, std::function<bool()> hiddenProbe,
               std::function<std::optional<int64_t>(std::stop_token)> serial, WatchTimes times = {},
               std::function<void()> leaving = {});

// Starts the program at path with this process's arguments and env, plus
// ORVIX_GUI_WAIT naming this process, watches it for grace, runs leaving
// (what must not outlive the process, such as its tray icon) and then ends
// this process at once with status 0: nothing else runs. Returns only the
// error of a start that failed, or of a program that ended within grace.
Status restartInto(const std::string& path, std::vector<std::string> env,
                   std::chrono::milliseconds grace = WatchTimes{}.grace,
                   const std::function<void()>& leaving = {});

// Where ORVIX_GUI_WAIT names an older instance by a decimal id above 0,
// removes it from the environment and waits for that process to end, at most
// limit. Any other value stays and nothing is waited for. Call it before
// other threads exist: it changes the environment.
void waitOld(std::chrono::milliseconds limit = WatchTimes{}.oldLimit);

// env with each name kept only in its last entry, names compared without
// regard to letter case, in the order of those last entries.
std::vector<std::string> lastWins(const std::vector<std::string>& env);

}  // namespace orvix
