// process.h once for both systems: the time limit, the output sink and the
// loop that follows a child to its end, over the platform's steps.
#include "os/process.h"

#include "os/process_platform.h"

namespace orvix::process {
namespace {

// Follows the child until it ends, its output going to sink. The run is the
// child's alone: a process it started that still holds the pipes (a
// service, say) neither keeps it going nor is killed after. Success once
// the child has ended; otherwise why it must be killed.
Status follow(Child& child, const Deadline& until, Sink& sink) {
  for (;;) {
    if (until.passed()) return Error{"killed at the time limit"};
    auto seen = child.await(until, sink);
    if (!seen.ok()) return seen.error();
    if (seen.value() == Seen::cancelled) return Error{"killed: cancelled"};
    if (seen.value() == Seen::ended) return {};
  }
}

}  // namespace

void Sink::take(Stream from, std::string_view bytes) {
  if (from == Stream::err)
    exit_.err.append(bytes);
  else if (byLine_)
    lines_.feed(bytes);
  else
    exit_.out.append(bytes);
}

void Sink::finish() {
  if (byLine_) lines_.finish();
}

Exit run(const std::string& program, const std::vector<std::string>& args, const Options& opt) {
  Exit ex;
  const Deadline until =
      opt.limit > Deadline::Clock::duration::zero() ? Deadline::in(opt.limit) : Deadline();
  auto child = Child::start(program, args, opt.cancel);
  if (!child.ok()) {
    ex.result = child.error();
    return ex;
  }
  Sink sink(ex, opt);
  Status killedFor = follow(child.value(), until, sink);
  if (!killedFor.ok()) child.value().kill();
  Status ended = child.value().ended();
  // What the child wrote before it ended lies in the pipes by now.
  child.value().drain(Stream::out, sink);
  child.value().drain(Stream::err, sink);
  sink.finish();
  ex.result = killedFor.ok() ? ended : killedFor;
  return ex;
}

Status spawn(const std::string& program, const std::vector<std::string>& args) {
  auto started = startAlone(program, args, nullptr, std::nullopt);
  return started.ok() ? Status() : started.error();
}

Status spawn(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env) {
  auto started = startAlone(program, args, &env, std::nullopt);
  return started.ok() ? Status() : started.error();
}

Status spawn(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env, std::chrono::milliseconds grace) {
  auto started = startAlone(program, args, &env, grace);
  if (!started.ok()) return started.error();
  if (!started.value()) return {};
  return Error{"start " + program + ": it ended at once (" + *started.value() + ")"};
}

}  // namespace orvix::process
