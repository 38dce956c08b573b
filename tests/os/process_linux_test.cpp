// What only Linux's child processes show: signals, process groups, pipes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "fixtures/scratch.h"
#include "os/process.h"

namespace orvix::process {
namespace {

using orvix::test::Scratch;
using namespace std::chrono_literals;

TEST(ProcessRunOnLinux, ASignalsEndIsWordedByTheSignal) {
  Scratch dir;
  auto ex = run(dir.script("h", "kill -TERM $$"), {}, {});
  ASSERT_FALSE(ex.result.ok());
  EXPECT_EQ(ex.result.error().text, "killed by signal 15");
}

TEST(ProcessRunOnLinux, KillsEverythingTheChildStarted) {
  Scratch dir;
  auto held = dir.fifo("held");
  int rd = ::open(held.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(rd, 0);
  // Both the script and its sleep hold the pipe open for writing.
  auto prog = dir.script("h", "exec 3> '" + held + "'; sleep 1000 & echo started; wait");
  std::stop_source stop;
  Options opt;
  opt.cancel = stop.get_token();
  opt.line = [&](std::string_view) { stop.request_stop(); };
  auto ex = run(prog, {}, opt);
  ASSERT_FALSE(ex.result.ok());
  // The pipe ends only once no writer is left alive.
  ::fcntl(rd, F_SETFL, 0);
  char c;
  EXPECT_EQ(::read(rd, &c, 1), 0);
  ::close(rd);
}

TEST(ProcessRunOnLinux, AWriterTheChildLeftBehindCannotHoldTheRun) {
  Scratch dir;
  Options opt;
  opt.limit = 5s;
  opt.line = [](std::string_view) {};
  // yes writes until the pipe is closed, and dies of that once run returns.
  auto ex = run(dir.script("h", "yes & echo done; exit 0"), {}, opt);
  EXPECT_TRUE(ex.result.ok()) << ex.result.error().text;
}

}  // namespace
}  // namespace orvix::process
