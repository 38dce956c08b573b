#include "os/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures/scratch.h"

namespace orvix::process {
namespace {

using orvix::testing::Scratch;
using namespace std::chrono_literals;

struct LinesCase {
  const char* name;
  std::string body;
  std::vector<std::string> lines;
};

void PrintTo(const LinesCase& c, std::ostream* os) {
  *os << c.name;
}

class ProcessLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(ProcessLines, ComeOutAsPrinted) {
  Scratch dir;
  auto prog = dir.script("h", GetParam().body);
  std::vector<std::string> got;
  Options opt;
  opt.line = [&](std::string_view l) { got.emplace_back(l); };
  auto ex = run(prog, {}, opt);
  EXPECT_TRUE(ex.result.ok());
  EXPECT_TRUE(ex.out.empty()) << "a line reader takes standard output";
  EXPECT_EQ(got, GetParam().lines);
}

const std::string maxBody(maxLine - 1, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessLines,
    ::testing::Values(
        LinesCase{"Plain", "printf 'a\\nb\\n'", {"a", "b"}},
        LinesCase{"CarriageReturnBeforeLineFeedDropped", "printf 'a\\r\\nb\\r\\n'", {"a", "b"}},
        LinesCase{"CarriageReturnElsewhereKept", "printf 'a\\rb\\n\\rc\\n'", {"a\rb", "\rc"}},
        LinesCase{"LastLineWithoutLineFeedCounts", "printf 'a\\nb'", {"a", "b"}},
        LinesCase{"BlankLinesKept", "printf '\\n\\nx\\n'", {"", "", "x"}},
        LinesCase{"NoOutputNoLines", "true", {}},
        LinesCase{"StandardErrorIsNoLine", "echo out; echo err >&2", {"out"}},
        LinesCase{"LongestLineKept",
                  "head -c 65535 /dev/zero | tr '\\0' x; printf '\\nnext\\n'",
                  {maxBody, "next"}},
        LinesCase{"LongerLineDroppedAndReadingGoesOn",
                  "printf 'first\\n'; head -c 65536 /dev/zero | tr '\\0' x; printf '\\nnext\\n'",
                  {"first", "next"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessRun, CollectsBothOutputsWhole) {
  Scratch dir;
  auto prog = dir.script("h", "printf 'one\\r\\ntwo'; printf 'bad\\nworse\\n' >&2");
  auto ex = run(prog, {}, {});
  EXPECT_TRUE(ex.result.ok());
  EXPECT_EQ(ex.out, "one\r\ntwo");
  EXPECT_EQ(ex.err, "bad\nworse\n");
}

TEST(ProcessRun, GivesEachArgumentSeparatelyAndUnchanged) {
  Scratch dir;
  auto prog = dir.script("h", "for a in \"$@\"; do printf '[%s]' \"$a\"; done");
  auto ex = run(prog, {"--data=D:\\node data", "", "x\"y", "*", "$HOME"}, {});
  EXPECT_EQ(ex.out, "[--data=D:\\node data][][x\"y][*][$HOME]");
}

TEST(ProcessRun, ReadsStandardInputFromTheNullDevice) {
  Scratch dir;
  auto prog = dir.script("h", "readlink /proc/self/fd/0; cat");
  auto ex = run(prog, {}, {});
  EXPECT_TRUE(ex.result.ok());
  EXPECT_EQ(ex.out, "/dev/null\n");
}

struct ExitCase {
  const char* name;
  std::string body;
  std::optional<std::string> error;
};

void PrintTo(const ExitCase& c, std::ostream* os) {
  *os << c.name;
}

class ProcessExits : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ProcessExits, AreWordedByHowTheChildEnded) {
  Scratch dir;
  auto ex = run(dir.script("h", GetParam().body), {}, {});
  if (GetParam().error) {
    ASSERT_FALSE(ex.result.ok());
    EXPECT_EQ(ex.result.error().text, *GetParam().error);
  } else {
    EXPECT_TRUE(ex.result.ok()) << ex.result.error().text;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessExits,
                         ::testing::Values(ExitCase{"Zero", "echo fine; exit 0", std::nullopt},
                                           ExitCase{"One", "exit 1", "exit status 1"},
                                           ExitCase{"High", "exit 255", "exit status 255"},
                                           ExitCase{"Signal", "kill -TERM $$",
                                                    "killed by signal 15"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessRun, MissingProgramFailsToStart) {
  Scratch dir;
  auto ex = run(dir / "absent", {}, {});
  ASSERT_FALSE(ex.result.ok());
  EXPECT_EQ(ex.result.error().text.rfind("start " + (dir / "absent") + ": ", 0), 0u)
      << ex.result.error().text;
  EXPECT_EQ(ex.result.error().sys, ENOENT);
}

TEST(ProcessRun, ProgramThatIsNotExecutableFailsToStart) {
  Scratch dir;
  auto ex = run(dir.file("h", "#!/bin/sh\necho no\n"), {}, {});
  ASSERT_FALSE(ex.result.ok());
  EXPECT_EQ(ex.result.error().sys, EACCES);
  EXPECT_TRUE(ex.out.empty());
}

TEST(ProcessRun, HandsOverEachLineBeforeTheNextIsPrinted) {
  Scratch dir;
  auto go = dir.fifo("go");
  // The script prints its second line only after the test has seen the first.
  auto prog = dir.script("h", "echo one; read x < '" + go + "'; echo \"two $x\"");
  std::vector<std::string> got;
  Options opt;
  opt.line = [&](std::string_view l) {
    got.emplace_back(l);
    if (l == "one") {
      int fd = ::open(go.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, "seen\n", 5), 5);
      ::close(fd);
    }
  };
  auto ex = run(prog, {}, opt);
  EXPECT_TRUE(ex.result.ok());
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two seen"}));
}

TEST(ProcessRun, KillsTheChildAndWhatItStartedAtTheLimit) {
  Scratch dir;
  // sleep is the script's own child and holds the output pipes open too. The
  // limit leaves the script time to write before it, even on a busy machine.
  auto prog = dir.script("h", "echo started; echo partial >&2; sleep 1000; echo never");
  std::vector<std::string> got;
  Options opt;
  opt.limit = 1s;
  opt.line = [&](std::string_view l) { got.emplace_back(l); };
  auto ex = run(prog, {}, opt);
  ASSERT_FALSE(ex.result.ok());
  EXPECT_EQ(ex.result.error().text, "killed at the time limit");
  EXPECT_EQ(ex.err, "partial\n");
  EXPECT_EQ(got, std::vector<std::string>{"started"});
}

TEST(ProcessRun, KillsEverythingTheChildStarted) {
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

TEST(ProcessRun, KillsTheChildWhenCancelled) {
  Scratch dir;
  auto prog = dir.script("h", "echo started; sleep 1000");
  std::stop_source stop;
  Options opt;
  opt.cancel = stop.get_token();
  opt.line = [&](std::string_view) { stop.request_stop(); };
  auto ex = run(prog, {}, opt);
  ASSERT_FALSE(ex.result.ok());
  EXPECT_EQ(ex.result.error().text, "killed: cancelled");
}

TEST(ProcessRun, ACancelledRunIsKilledAtOnce) {
  Scratch dir;
  std::stop_source stop;
  stop.request_stop();
  Options opt;
  opt.cancel = stop.get_token();
  auto ex = run(dir.script("h", "sleep 1000"), {}, opt);
  ASSERT_FALSE(ex.result.ok());
  EXPECT_EQ(ex.result.error().text, "killed: cancelled");
}

TEST(ProcessRun, WaitsForAChildThatClosedItsOutputsEarly) {
  Scratch dir;
  auto prog = dir.script("h", "exec >&- 2>&-; exit 4");
  auto ex = run(prog, {}, {});
  ASSERT_FALSE(ex.result.ok());
  EXPECT_EQ(ex.result.error().text, "exit status 4");
}

TEST(ProcessRun, EndsWhenTheChildExitsThoughWhatItStartedHoldsItsOutputs) {
  Scratch dir;
  // sleep holds both pipes open, as a service started from the helper would;
  // the child's last bytes still lie in the pipe when it exits.
  auto pidFile = dir / "pid";
  auto prog = dir.script("h", "sleep 40 & echo $! > '" + pidFile +
                                  "'; echo warn >&2; head -c 60000 /dev/zero | tr '\\0' x; exit 3");
  Options opt;
  opt.limit = 5s;
  auto ex = run(prog, {}, opt);
  ASSERT_FALSE(ex.result.ok());
  EXPECT_EQ(ex.result.error().text, "exit status 3");
  EXPECT_EQ(ex.out, std::string(60000, 'x'));
  EXPECT_EQ(ex.err, "warn\n");
  pid_t held = std::stoi(Scratch::read(pidFile));
  EXPECT_EQ(::kill(held, 0), 0) << "what the child started is left running";
  ::kill(held, SIGKILL);
}

TEST(ProcessRun, AWriterTheChildLeftBehindCannotHoldTheRun) {
  Scratch dir;
  Options opt;
  opt.limit = 5s;
  opt.line = [](std::string_view) {};
  // yes writes until the pipe is closed, and dies of that once run returns.
  auto ex = run(dir.script("h", "yes & echo done; exit 0"), {}, opt);
  EXPECT_TRUE(ex.result.ok()) << ex.result.error().text;
}

TEST(ProcessRun, SpawnDoesNotWaitForTheChild) {
  Scratch dir;
  auto done = dir.fifo("done");
  // The child blocks on the pipe until the test reads it, after spawn returned.
  auto prog = dir.script("h", "printf '%s|' \"$@\" > '" + done + "'");
  ASSERT_TRUE(spawn(prog, {"--uninstall", "a b"}).ok());
  EXPECT_EQ(Scratch::read(done), "--uninstall|a b|");
}

TEST(ProcessRun, SpawnWithAnEnvironmentGivesExactlyThatOne) {
  Scratch dir;
  auto done = dir.fifo("done");
  auto prog = dir.script("h", "env > '" + done + "'");
  ASSERT_TRUE(spawn(prog, {}, {"ONE=1", "TWO=a b=c", "EMPTY="}).ok());
  auto got = Scratch::read(done);
  for (auto entry : {"ONE=1\n", "TWO=a b=c\n", "EMPTY=\n"})
    EXPECT_NE(got.find(entry), std::string::npos) << got;
  EXPECT_EQ(got.find("PATH="), std::string::npos) << "nothing of this process's: " << got;
}

TEST(ProcessRun, SpawnOfAMissingProgramFails) {
  Scratch dir;
  auto err = spawn(dir / "absent", {});
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().sys, ENOENT);
}

}  // namespace
}  // namespace orvix::process
