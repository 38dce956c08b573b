// Child processes: started with separate arguments (each quoted by quoteArg
// where the platform takes one command line), standard input from the null
// device, in this process's working folder and environment.
// process_linux.cpp and process_windows.cpp implement them.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvix::process {

// The longest line handed to a line reader, line end included. A longer line
// is dropped whole and reading carries on after its line feed.
inline constexpr size_t maxLine = 65536;

struct Options {
  // Killed when this much time has passed since the start; zero: no limit.
  std::chrono::steady_clock::duration limit{};
  // Killed when a stop is requested.
  std::stop_token cancel;
  // When set, each line of standard output goes here as it arrives, without
  // its line end (a carriage return before the line feed is dropped too);
  // otherwise standard output is collected whole.
  std::function<void(std::string_view)> line;
};

// What a child left behind once it has ended.
struct Exit {
  std::string out;  // standard output, when collected whole
  std::string err;  // standard error, whole
  // Success for exit status 0. Otherwise why: the start failed, "exit status N",
  // or it was killed.
  Status result;
};

// Runs program with args (program not among them) and waits for it to end.
// The run ends when the program's own process exits: what it wrote until
// then is read, and a process it started that still holds its outputs (a
// service, say) is neither waited for nor killed. At the limit or on cancel,
// while the program runs, it is killed with everything it started (its
// process group; a job object on Windows). Called from any thread; it blocks
// that thread for the run.
Exit run(const std::string& program, const std::vector<std::string>& args, const Options& opt);

// Starts program with args and does not wait for it, nor ever reap it: for
// hand-overs after which this process ends. Standard output and error are
// this process's. Fails only when it cannot be started.
Status spawn(const std::string& program, const std::vector<std::string>& args);
// The same with env, name=value entries, as the child's whole environment
// instead of this process's. Entries are passed as given: the caller settles
// duplicate names.
Status spawn(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env);
// The same, then watches the child for grace: fails, saying how it ended,
// when it has ended by then; one still running is left to run. For a
// hand-over whose child first waits for this process to end, so that a
// child alive at the end of grace has truly started, and one that is not
// (a damaged program file, say) never did.
Status spawn(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env, std::chrono::milliseconds grace);

}  // namespace orvix::process
