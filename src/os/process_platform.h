// What process.cpp asks of process_linux.cpp and process_windows.cpp: a
// child whose outputs come through pipes, followed one wait at a time, and
// a child started on its own.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "os/deadline.h"
#include "os/lines.h"
#include "os/process.h"

namespace orvix::process {

enum class Stream { out, err };

// Where a run's output goes: standard error whole into the exit, standard
// output to the line reader or whole into the exit.
class Sink {
 public:
  Sink(Exit& exit, const Options& opt)
      : exit_(exit), byLine_(static_cast<bool>(opt.line)), lines_(opt.line) {}

  void take(Stream from, std::string_view bytes);
  // Hands over a last line that has no line feed.
  void finish();

 private:
  Exit& exit_;
  bool byLine_;
  Lines lines_;
};

// What one wait on a running child saw.
enum class Seen { more, ended, cancelled };

class Child {
 public:
  // Starts program with args, standard input from the null device and its
  // outputs into pipes; it and all it starts can be killed at once (a
  // process group; a job object on Windows). A stop requested on cancel
  // ends the wait it falls in.
  static Result<Child> start(const std::string& program, const std::vector<std::string>& args,
                             std::stop_token cancel);
  Child(Child&&) noexcept;
  ~Child();

  // Waits until output comes, the child ends or a stop is requested, at most
  // until the deadline; what came goes to sink. more: output, or nothing
  // by the deadline. Fails when the wait itself does.
  Result<Seen> await(const Deadline& until, Sink& sink);
  // Kills the child with everything it started.
  void kill();
  // Waits for the child's end; success for exit status 0, otherwise how it
  // ended.
  Status ended();
  // Once it has ended: hands sink what the child left in the pipe of from,
  // waiting for no one else who holds it.
  void drain(Stream from, Sink& sink);

 private:
  struct State;
  explicit Child(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

// Starts program with args, standard input from the null device, this
// process's outputs, and env as its whole environment (none: this
// process's); never waits for it nor reaps it. Then watches it for grace
// (none: not at all): how it ended, when it has ended by then.
Result<std::optional<std::string>> startAlone(const std::string& program,
                                              const std::vector<std::string>& args,
                                              const std::vector<std::string>* env,
                                              std::optional<std::chrono::milliseconds> grace);

}  // namespace orvix::process
