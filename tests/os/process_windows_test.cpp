#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/pids.h"
#include "fixtures/scratch.h"
#include "os/process.h"

namespace orvix::process {
namespace {

using orvix::testing::end;
using orvix::testing::pidIn;
using orvix::testing::running;
using orvix::testing::Scratch;
using namespace std::chrono_literals;

// A stand-in child following steps (see tests/programs/stand_in_windows.cpp).
std::string child(const Scratch& dir, const std::string& name, const std::string& steps) {
  return dir.child(name, {"", steps});
}

struct LinesCase {
  const char* name;
  std::string steps;
  std::vector<std::string> lines;
};

void PrintTo(const LinesCase& c, std::ostream* os) {
  *os << c.name;
}

class ProcessLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(ProcessLines, ComeOutAsPrinted) {
  Scratch dir;
  std::vector<std::string> got;
  Options opt;
  opt.line = [&](std::string_view l) { got.emplace_back(l); };
  auto ex = run(child(dir, "h", GetParam().steps), {}, opt);
  EXPECT_TRUE(ex.result.ok()) << ex.result.error().text;
  EXPECT_TRUE(ex.out.empty()) << "a line reader takes standard output";
  EXPECT_EQ(got, GetParam().lines);
}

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
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessRun, CollectsBothOutputsWhole) {
  Scratch dir;
  auto ex = run(child(dir, "h", "out one\\r\\ntwo\nerr bad\\nworse\\n"), {}, {});
  EXPECT_TRUE(ex.result.ok());
  EXPECT_EQ(ex.out, "one\r\ntwo");
  EXPECT_EQ(ex.err, "bad\nworse\n");
}

TEST(ProcessRun, GivesEachArgumentSeparatelyAndUnchanged) {
  Scratch dir;
  const std::vector<std::string> args{
      "--data=D:\\node data", "",         "x\"y",      "*",  "%PATH%",
      "C:\\dir with blank\\", "a\\\\\"b", "tab\there", "Zoë"};
  auto ex = run(child(dir, "h", "args -"), args, {});
  std::string want;
  for (const auto& a : args) want += a + "|";
  EXPECT_EQ(ex.out, want);
}

TEST(ProcessRun, IsHiddenAndReadsTheNullDevice) {
  Scratch dir;
  auto ex = run(child(dir, "h", "shown\nout \\n\nstdin"), {}, {});
  EXPECT_TRUE(ex.result.ok());
  EXPECT_EQ(ex.out, "console=no show=" + std::to_string(SW_HIDE) + "\nnull");
}

struct ExitCase {
  const char* name;
  std::string steps;
  std::optional<std::string> error;
};

void PrintTo(const ExitCase& c, std::ostream* os) {
  *os << c.name;
}

class ProcessExits : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ProcessExits, AreWordedByTheExitCode) {
  Scratch dir;
  auto ex = run(child(dir, "h", GetParam().steps), {}, {});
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
                                           ExitCase{"High", "exit 255", "exit status 255"},
                                           ExitCase{"Crash", "exit -1073741819",
                                                    "exit status 3221225477"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessRun, StartFailuresKeepTheSystemError) {
  Scratch dir;
  const std::pair<std::string, DWORD> cases[] = {
      {dir / "absent.exe", ERROR_FILE_NOT_FOUND},
      {dir.file("text.exe", "no program at all"), ERROR_BAD_EXE_FORMAT},
  };
  for (const auto& [program, code] : cases) {
    auto ex = run(program, {}, {});
    ASSERT_FALSE(ex.result.ok()) << program;
    EXPECT_EQ(ex.result.error().sys, static_cast<int>(code)) << program;
    EXPECT_EQ(ex.result.error().text.rfind("start " + program + ": ", 0), 0u)
        << ex.result.error().text;
  }
}

TEST(ProcessRun, HandsOverEachLineBeforeTheNextIsPrinted) {
  Scratch dir;
  auto go = dir.gate("go");
  // The child prints its second line only after the test has seen the first.
  auto prog = child(dir, "h", "out one\\n\nwait " + go + "\nout two\\n");
  std::vector<std::string> got;
  Options opt;
  opt.line = [&](std::string_view l) {
    got.emplace_back(l);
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
  child(dir, "grand",
        "pid " + (dir / "grand.pid") + "\npid " + (dir / "grand.up") + "\nsleep 100000");
  auto prog = child(dir, "h",
                    "start grand\nwait " + (dir / "grand.up") +
                        "\nout started\\n\nerr partial\\n\nsleep 100000\nout never\\n");
  std::vector<std::string> got;
  Options opt;
  opt.limit = 2 * Scratch::startUp;
  opt.line = [&](std::string_view l) { got.emplace_back(l); };
  auto startedAt = std::chrono::steady_clock::now();
  auto ex = run(prog, {}, opt);
  EXPECT_LT(std::chrono::steady_clock::now() - startedAt, 20s);
  ASSERT_FALSE(ex.result.ok());
  EXPECT_EQ(ex.result.error().text, "killed at the time limit");
  EXPECT_EQ(ex.err, "partial\n");
  EXPECT_EQ(got, std::vector<std::string>{"started"});
  long grand = pidIn(dir / "grand.pid");
  ASSERT_NE(grand, 0);
  EXPECT_FALSE(running(grand));
}

TEST(ProcessRun, KillsTheChildAndWhatItStartedWhenCancelled) {
  Scratch dir;
  child(dir, "grand", "pid " + (dir / "grand.pid") + "\nsleep 100000");
  auto prog =
      child(dir, "h", "start grand\nwait " + (dir / "go") + "\nout started\\n\nsleep 100000");
  std::stop_source stop;
  Options opt;
  opt.cancel = stop.get_token();
  opt.line = [&](std::string_view) { stop.request_stop(); };
  long grand = 0;
  std::thread release([&] {
    grand = pidIn(dir / "grand.pid");
    Scratch::open(dir / "go");
  });
  auto ex = run(prog, {}, opt);
  release.join();
  ASSERT_FALSE(ex.result.ok());
  EXPECT_EQ(ex.result.error().text, "killed: cancelled");
  ASSERT_NE(grand, 0);
  EXPECT_FALSE(running(grand));
}

TEST(ProcessRun, ACancelledRunIsKilledAtOnce) {
  Scratch dir;
  std::stop_source stop;
  stop.request_stop();
  Options opt;
  opt.cancel = stop.get_token();
  auto ex = run(child(dir, "h", "sleep 100000"), {}, opt);
  ASSERT_FALSE(ex.result.ok());
  EXPECT_EQ(ex.result.error().text, "killed: cancelled");
}

TEST(ProcessRun, EndsWithTheChildThoughWhatItStartedHoldsTheOutput) {
  Scratch dir;
  child(dir, "grand", "pid " + (dir / "grand.pid") + "\nsleep 100000");
  auto prog = child(dir, "h", "start grand\nwait " + (dir / "go") + "\nout last\\n\nexit 3");
  std::thread release([&] {
    pidIn(dir / "grand.pid");
    Scratch::open(dir / "go");
  });
  std::vector<std::string> got;
  Options opt;
  opt.line = [&](std::string_view l) { got.emplace_back(l); };
  auto ex = run(prog, {}, opt);
  release.join();
  ASSERT_FALSE(ex.result.ok());
  EXPECT_EQ(ex.result.error().text, "exit status 3");
  EXPECT_EQ(got, std::vector<std::string>{"last"});
  long grand = pidIn(dir / "grand.pid");
  EXPECT_TRUE(running(grand)) << "only a limit or a cancel ends what the child started";
  end(grand);
}

TEST(ProcessRun, WaitsForAChildThatClosedItsOutputsEarly) {
  Scratch dir;
  auto ex = run(child(dir, "h", "close\nsleep 300\nexit 4"), {}, {});
  ASSERT_FALSE(ex.result.ok());
  EXPECT_EQ(ex.result.error().text, "exit status 4");
}

TEST(ProcessRun, SpawnDoesNotWaitForTheChild) {
  Scratch dir;
  auto go = dir.gate("go");
  auto prog = child(dir, "h", "wait " + go + "\nargs " + (dir / "args"));
  ASSERT_TRUE(spawn(prog, {"--uninstall", "a b"}).ok());
  // The child is still at its gate: spawn came back without waiting.
  Scratch::open(go);
  for (int i = 0; i < 500 && Scratch::read(dir / "args").empty(); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Scratch::read(dir / "args"), "--uninstall|a b|");
}

TEST(ProcessRun, SpawnWithAnEnvironmentGivesExactlyThatOneSortedByName) {
  Scratch dir;
  auto prog = child(dir, "h", "env " + (dir / "env") + "\npid " + (dir / "done"));
  ASSERT_TRUE(
      spawn(prog, {}, {"zed=last", "ONE=1", "TWO=a b=c", "EMPTY=", "Zo\u00eb=\u00fc"}).ok());
  ASSERT_NE(pidIn(dir / "done"), 0);
  auto got = Scratch::read(dir / "env");
  // Wine adds its own entries after the given ones.
  EXPECT_TRUE(got.starts_with("EMPTY=\nONE=1\nTWO=a b=c\nzed=last\nZo\u00eb=\u00fc\n")) << got;
  EXPECT_EQ(got.find("\nPATH="), std::string::npos) << "nothing of this process's: " << got;
}

TEST(ProcessRun, SpawnOfAMissingProgramFails) {
  Scratch dir;
  auto err = spawn(dir / "absent.exe", {});
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().sys, ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace orvix::process
