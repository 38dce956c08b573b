// Child processes as both systems run them: each case is written in the
// stand-in's steps (fixtures/steps.h), which each system's child follows.
#include "os/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/eventually.h"
#include "fixtures/pids.h"
#include "fixtures/scratch.h"
#include "fixtures/steps.h"

namespace orvix::process {
namespace {

using orvix::testing::end;
using orvix::testing::eventually;
using orvix::testing::pidIn;
using orvix::testing::running;
using orvix::testing::Scratch;
using orvix::testing::stepsChild;
using namespace std::chrono_literals;

struct LinesCase {
  const char* name;
  std::string steps;
  std::vector<std::string> lines;
};

// GoogleTest finds this by argument lookup and prints the case by name, which keeps a line of
// 65535 letters out of the test output.
void PrintTo(const LinesCase& c, std::ostream* os) {
  *os << c.name;
}

class ProcessLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(ProcessLines, ComeOutAsPrinted) {
  Scratch dir;
  std::vector<std::string> got;
  Options opt;
  // Each view is copied into a string, so the comparison after the run does not depend on the
  // buffer behind it.
  opt.line = [&](std::string_view l) { got.emplace_back(l); };
  auto ex = run(stepsChild(dir, "h", GetParam().steps), {}, opt);
  EXPECT_TRUE(ex.result.ok()) << ex.result.error().text;
  EXPECT_TRUE(ex.out.empty()) << "a line reader takes standard output";
  EXPECT_EQ(got, GetParam().lines);
}

// The longest body still handed over: with its line feed it makes maxLine bytes. The cases below
// fill 65535 letters, which are kept, and 65536, which are dropped without ending the run or
// losing the next line.
const std::string maxBody(maxLine - 1, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessLines,
    ::testing::Values(
        LinesCase{"Plain", "out a\\nb\\n", {"a", "b"}},
        LinesCase{"CarriageReturnBeforeLineFeedDropped", "out a\\r\\nb\\r\\n", {"a", "b"}},
        LinesCase{"CarriageReturnElsewhereKept", "out a\\rb\\n\\rc\\n", {"a\rb", "\rc"}},
        LinesCase{"LastLineWithoutLineFeedCounts", "out a\\nb", {"a", "b"}},
        LinesCase{"BlankLinesKept", "out \\n\\nx\\n", {"", "", "x"}},
        LinesCase{"NoOutputNoLines", "", {}},
        LinesCase{"StandardErrorIsNoLine", "out out\\n\nerr err\\n", {"out"}},
        LinesCase{"LongestLineKept", "fill 65535\nout \\nnext\\n", {maxBody, "next"}},
        LinesCase{"LongerLineDroppedAndReadingGoesOn",
                  "out first\\n\nfill 65536\nout \\nnext\\n",
                  {"first", "next"}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ProcessRun, CollectsBothOutputsWhole) {
  Scratch dir;
  // Without a line reader the output is collected byte for byte: the carriage return stays, and no
  // line feed is added after the last word.
  auto ex = run(stepsChild(dir, "h", "out one\\r\\ntwo\nerr bad\\nworse\\n"), {}, {});
  EXPECT_TRUE(ex.result.ok());
  EXPECT_EQ(ex.out, "one\r\ntwo");
  EXPECT_EQ(ex.err, "bad\nworse\n");
}

TEST(ProcessRun, GivesEachArgumentSeparatelyAndUnchanged) {
  Scratch dir;
  // Each entry would change if a shell or the quoting got at it: blanks, an empty argument,
  // wildcards, variables, and backslashes before a quote. The folder ending in a backslash matters
  // where arguments are joined into one command line, since that backslash could escape the
  // closing quote.
  const std::vector<std::string> args{
      "--data=D:\\node data", "",         "x\"y",      "*",       "%PATH%", "$HOME",
      "C:\\dir with blank\\", "a\\\\\"b", "tab\there", "Zo\u00eb"};
  auto ex = run(stepsChild(dir, "h", "args -"), args, {});
  std::string want;
  // The child ends every argument with a bar, so an empty one still shows, as two bars in a row.
  for (const auto& a : args) want += a + "|";
  EXPECT_EQ(ex.out, want);
}

TEST(ProcessRun, ReadsStandardInputFromTheNullDevice) {
  Scratch dir;
  auto ex = run(stepsChild(dir, "h", "stdin"), {}, {});
  EXPECT_TRUE(ex.result.ok());
  EXPECT_EQ(ex.out, "null");
}

struct ExitCase {
  const char* name;
  std::string steps;
  // The expected error text; no value means that the run must succeed.
  std::optional<std::string> error;
};

void PrintTo(const ExitCase& c, std::ostream* os) {
  *os << c.name;
}

class ProcessExits : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ProcessExits, AreWordedByTheExitCode) {
  Scratch dir;
  auto ex = run(stepsChild(dir, "h", GetParam().steps), {}, {});
  if (GetParam().error) {
    ASSERT_FALSE(ex.result.ok());
    EXPECT_EQ(ex.result.error().text, *GetParam().error);
  } else {
    EXPECT_TRUE(ex.result.ok()) << ex.result.error().text;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessExits,
                         ::testing::Values(ExitCase{"Zero", "out fine\\n\nexit 0", std::nullopt},
                                           ExitCase{"One", "exit 1", "exit status 1"},
                                           ExitCase{"High", "exit 255", "exit status 255"}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ProcessRun, StartFailuresKeepTheSystemError) {
  Scratch dir;
  // Each helper gives a program path with the system error that starting it must produce. The
  // number has to survive in sys, next to a text that begins with the program's name.
  for (const auto& [program, code] :
       {testing::missingProgram(dir), testing::fileThatIsNoProgram(dir)}) {
    auto ex = run(program, {}, {});
    ASSERT_FALSE(ex.result.ok()) << program;
    EXPECT_EQ(ex.result.error().sys, code) << program;
    EXPECT_EQ(ex.result.error().text.rfind("start " + program + ": ", 0), 0u)
        << ex.result.error().text;
    EXPECT_TRUE(ex.out.empty());
  }
}

TEST(ProcessRun, HandsOverEachLineBeforeTheNextIsPrinted) {
  Scratch dir;
  auto go = dir.gate("go");
  // The child prints its second line only after the test has seen the first.
  auto prog = stepsChild(dir, "h", "out one\\n\nwait " + go + "\nout two\\n");
  std::vector<std::string> got;
  Options opt;
  opt.line = [&](std::string_view l) {
    got.emplace_back(l);
    // The gate opens from inside the line callback. If run held lines back until the child ended,
    // the child would stay at its gate and the second line would never come.
    if (l == "one") Scratch::open(go);
  };
  auto ex = run(prog, {}, opt);
  EXPECT_TRUE(ex.result.ok());
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two"}));
}

TEST(ProcessRun, KillsTheChildAndWhatItStartedAtTheLimit) {
  Scratch dir;
  // The grandchild holds the output pipes too. The child goes on once the
  // grandchild has told its id; the limit leaves time for both to start,
  // even on a busy machine.
  stepsChild(dir, "grand",
             "pid " + (dir / "grand.pid") + "\npid " + (dir / "grand.up") + "\nsleep 100000");
  // The grandchild writes grand.pid before grand.up, and the child waits for the second file. So
  // once "started" is printed, the id the test reads later is already complete.
  auto prog = stepsChild(dir, "h",
                         "start grand\nwait " + (dir / "grand.up") +
                             "\nout started\\n\nerr partial\\n\nsleep 100000\nout never\\n");
  std::vector<std::string> got;
  Options opt;
  opt.limit = 2 * Scratch::startUp;
  opt.line = [&](std::string_view l) { got.emplace_back(l); };
  auto startedAt = std::chrono::steady_clock::now();
  auto ex = run(prog, {}, opt);
  // The bound lies well above the limit but ends the test as failed if run waits for the long
  // sleeps instead of killing them.
  EXPECT_LT(std::chrono::steady_clock::now() - startedAt, 20s);
  ASSERT_FALSE(ex.result.ok());
  EXPECT_EQ(ex.result.error().text, "killed at the time limit");
  // What was printed before the kill is still delivered, on standard error as well as through the
  // line callback.
  EXPECT_EQ(ex.err, "partial\n");
  EXPECT_EQ(got, std::vector<std::string>{"started"});
  long grand = pidIn(dir / "grand.pid");
  ASSERT_NE(grand, 0);
  // A kill is delivered when the killed process next runs, not at once.
  EXPECT_TRUE(eventually([&] { return !running(grand); }, 10s));
}

TEST(ProcessRun, KillsTheChildAndWhatItStartedWhenCancelled) {
  Scratch dir;
  auto go = dir.gate("go");
  stepsChild(dir, "grand", "pid " + (dir / "grand.pid") + "\nsleep 100000");
  auto prog = stepsChild(dir, "h", "start grand\nwait " + go + "\nout started\\n\nsleep 100000");
  std::stop_source stop;
  Options opt;
  opt.cancel = stop.get_token();
  // The stop is requested from within the callback, while run is still reading the child's output.
  opt.line = [&](std::string_view) { stop.request_stop(); };
  long grand = 0;
  // The gate opens only after the grandchild has told its id, so the cancel finds it running. The
  // id is written on this thread and read after the join, which orders the two.
  std::thread release([&] {
    grand = pidIn(dir / "grand.pid");
    Scratch::open(go);
  });
  auto ex = run(prog, {}, opt);
  release.join();
  ASSERT_FALSE(ex.result.ok());
  EXPECT_EQ(ex.result.error().text, "killed: cancelled");
  ASSERT_NE(grand, 0);
  // A kill is delivered when the killed process next runs, not at once.
  EXPECT_TRUE(eventually([&] { return !running(grand); }, 10s));
}

TEST(ProcessRun, ACancelledRunIsKilledAtOnce) {
  Scratch dir;
  std::stop_source stop;
  // The stop comes before the run starts, so no later event announces it: run has to notice a
  // token that is already stopped.
  stop.request_stop();
  Options opt;
  opt.cancel = stop.get_token();
  auto ex = run(stepsChild(dir, "h", "sleep 100000"), {}, opt);
  ASSERT_FALSE(ex.result.ok());
  EXPECT_EQ(ex.result.error().text, "killed: cancelled");
}

TEST(ProcessRun, EndsWithTheChildThoughWhatItStartedHoldsTheOutput) {
  Scratch dir;
  auto go = dir.gate("go");
  // The grandchild holds both pipes open, as a service started from the
  // helper would; the child's last bytes still lie in the pipe when it exits.
  stepsChild(dir, "grand", "pid " + (dir / "grand.pid") + "\nsleep 100000");
  auto prog = stepsChild(dir, "h", "start grand\nwait " + go + "\nerr warn\\n\nfill 60000\nexit 3");
  // This has to run beside the test's thread, which is blocked in run until the gate opens and the
  // child can exit.
  std::thread release([&] {
    pidIn(dir / "grand.pid");
    Scratch::open(go);
  });
  auto ex = run(prog, {}, {});
  release.join();
  ASSERT_FALSE(ex.result.ok());
  EXPECT_EQ(ex.result.error().text, "exit status 3");
  // All 60000 letters must arrive although the pipe does not end while the grandchild lives. So
  // run has to empty the pipe after the child's exit without waiting for its end.
  EXPECT_EQ(ex.out, std::string(60000, 'x'));
  EXPECT_EQ(ex.err, "warn\n");
  long grand = pidIn(dir / "grand.pid");
  EXPECT_TRUE(running(grand)) << "only a limit or a cancel ends what the child started";
  // Since run leaves the grandchild alive, the test has to end it, or it would sleep on after the
  // test.
  end(grand);
}

TEST(ProcessRun, WaitsForAChildThatClosedItsOutputsEarly) {
  Scratch dir;
  // The end of both outputs comes well before the exit here. Taking it for the end of the child
  // would lose the exit status 4.
  auto ex = run(stepsChild(dir, "h", "close\nsleep 300\nexit 4"), {}, {});
  ASSERT_FALSE(ex.result.ok());
  EXPECT_EQ(ex.result.error().text, "exit status 4");
}

TEST(ProcessRun, SpawnDoesNotWaitForTheChild) {
  Scratch dir;
  auto go = dir.gate("go");
  auto prog = stepsChild(dir, "h", "wait " + go + "\nargs " + (dir / "args"));
  ASSERT_TRUE(spawn(prog, {"--uninstall", "a b"}).ok());
  // The child is still at its gate: spawn came back without waiting.
  Scratch::open(go);
  // A spawned child reports nothing back, so the test polls the file it writes. Its arguments
  // arrive as "--uninstall|a b|", the blank kept within the second one.
  EXPECT_TRUE(eventually([&] { return Scratch::read(dir / "args") == "--uninstall|a b|"; }))
      << Scratch::read(dir / "args");
}

TEST(ProcessRun, SpawnWithAnEnvironmentGivesExactlyThatOne) {
  Scratch dir;
  // The environment is written before the done file, so an id in done means that the env file is
  // complete.
  auto prog = stepsChild(dir, "h", "env " + (dir / "env") + "\npid " + (dir / "done"));
  ASSERT_TRUE(spawn(prog, {}, {"ONE=1", "TWO=a b=c", "EMPTY=", "Zo\u00eb=\u00fc"}).ok());
  ASSERT_NE(pidIn(dir / "done"), 0);
  // The line feed put in front lets the first entry match the same pattern as the others, with a
  // line feed on both sides. Without it "ONE=1" on the first line would be missed.
  auto got = "\n" + Scratch::read(dir / "env");
  for (auto entry : {"\nONE=1\n", "\nTWO=a b=c\n", "\nEMPTY=\n", "\nZo\u00eb=\u00fc\n"})
    EXPECT_NE(got.find(entry), std::string::npos) << got;
  EXPECT_EQ(got.find("\nPATH="), std::string::npos) << "nothing of this process's: " << got;
}

TEST(ProcessRun, SpawnOfAMissingProgramFails) {
  Scratch dir;
  auto missing = testing::missingProgram(dir);
  // A failed start must show in the result of spawn itself, since there is no child whose exit
  // could tell of it.
  auto err = spawn(missing.path, {});
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().sys, missing.error);
}

}  // namespace
}  // namespace orvix::process
