// The hand-over to a replaced program file on Windows: the new program gets
// this one's arguments and environment with ORVIX_GUI_WAIT naming it, and
// waitOld waits for the named process through OpenProcess.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/self_replace.h"
#include "fixtures/env.h"
#include "fixtures/pids.h"
#include "fixtures/scratch.h"
#include "os/os.h"
#include "os/process.h"

namespace orvix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::pidIn;
using test::running;
using test::Scratch;

// The entries a stand-in wrote with its env step.
std::vector<std::string> entriesIn(const std::string& path) {
  std::vector<std::string> entries;
  std::istringstream text(Scratch::read(path));
  for (std::string e; std::getline(text, e);) entries.push_back(e);
  return entries;
}

// Matches a whole NAME=value entry, so a right name with a wrong value does not count.
bool holds(const std::vector<std::string>& env, const std::string& entry) {
  return std::find(env.begin(), env.end(), entry) != env.end();
}

// The "=" is part of the prefix, so a longer name that merely begins with this one is no match.
bool names(const std::vector<std::string>& env, const std::string& name) {
  return std::any_of(env.begin(), env.end(),
                     [&](const std::string& e) { return e.starts_with(name + "="); });
}

TEST(HandOver, StartsTheNewFileWithTheSameArgumentsAndEndsTheOld) {
  Scratch dir;
  // A value of this process's environment that is not ASCII.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"ORVIX_TEST_MARK", L"Zo\u00eb \u00fc"));
  // Arguments that are easily changed on the way through a Windows command line. The folder, for
  // one, needs quotes for its blanks, and its last backslash would then escape the closing quote
  // unless doubled.
  const std::vector<std::string> args{
      "a b", "", "--uninstall=no", "\u00fc*%PATH%", "x\"y", "C:\\dir with blank\\", "tab\there"};
  // The child of the new program shows what the new one hands on after waitOld.
  dir.child("kid", {"", "env " + (dir / "kid.env") + "\npid " + (dir / "kid.pid")});
  // The environment is written before and after waitold, so new.env must still hold ORVIX_GUI_WAIT
  // and after.env must not.
  dir.child("new", {"", "selfargs " + (dir / "new.args") + "\nenv " + (dir / "new.env") +
                            "\nwaitold 60000\nenv " + (dir / "after.env") + "\nstart kid"});
  // The pid is written first, because a restart that works ends this program.
  auto old = dir.child("old", {"", "pid " + (dir / "old.pid") + "\nrestart new"});

  auto ex = process::run(old, args, {});
  ::SetEnvironmentVariableW(L"ORVIX_TEST_MARK", nullptr);
  EXPECT_TRUE(ex.result.ok()) << ex.result.error().text << ": " << ex.err;
  long oldPid = pidIn(dir / "old.pid");
  // The kid writes its pid as its last step, so once it is there the other files are complete as
  // well.
  ASSERT_NE(pidIn(dir / "kid.pid"), 0) << "the new program ran to its end";

  std::string want;
  // A bar closes every argument, so an empty one still shows: the first three give "a
  // b||--uninstall=no|".
  for (const auto& a : args) want += a + "|";
  EXPECT_EQ(Scratch::read(dir / "new.args"), want);
  auto given = entriesIn(dir / "new.env");
  EXPECT_TRUE(holds(given, "ORVIX_GUI_WAIT=" + std::to_string(oldPid)));
  EXPECT_TRUE(holds(given, "ORVIX_TEST_MARK=Zo\u00eb \u00fc"));
  EXPECT_FALSE(names(entriesIn(dir / "after.env"), "ORVIX_GUI_WAIT"));
  EXPECT_FALSE(names(entriesIn(dir / "kid.env"), "ORVIX_GUI_WAIT"));
  EXPECT_TRUE(holds(entriesIn(dir / "kid.env"), "ORVIX_TEST_MARK=Zo\u00eb \u00fc"));
}

TEST(HandOver, AStartThatFailsComesBack) {
  Scratch dir;
  // The error has to keep the system's own code, not only a text.
  auto err = restartInto(dir / "absent.exe", os::environment());
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().sys, ERROR_FILE_NOT_FOUND);
}

TEST(HandOver, ANewProgramThatEndsWithinTheGraceTimeComesBack) {
  Scratch dir;
  dir.child("new", {"", "exit 3"});
  // Wine starts programs slowly: a long grace time sees the end for sure.
  auto old = dir.child("old", {"", "restart new 30000"});
  auto ex = process::run(old, {}, {});
  ASSERT_FALSE(ex.result.ok());
  // Two statuses are in play: 73 is the old program's own after the failed restart, and 3 is the
  // new one's, quoted in the old one's error output.
  EXPECT_EQ(ex.result.error().text, "exit status 73") << "the old program ended: " << ex.err;
  EXPECT_NE(ex.err.find("new.exe: it ended at once (exit status 3)"), std::string::npos) << ex.err;
}

// An old instance that runs until its gate opens, started without waiting.
class OldInstance {
 public:
  explicit OldInstance(const Scratch& dir) : gate_(dir.gate("go")) {
    // The pid step stands before the wait, so the id can be read while the process is held at the
    // gate.
    auto prog = dir.child("old", {"", "pid " + (dir / "old.pid") + "\nwait " + gate_});
    if (process::spawn(prog, {}).ok()) pid_ = pidIn(dir / "old.pid");
  }
  // Ends the process even if the gate was never opened, as in the tests where it must outlive
  // waitOld.
  ~OldInstance() { test::end(pid_); }
  long pid() const { return pid_; }
  void release() const { Scratch::open(gate_); }

 private:
  std::string gate_;
  // Stays 0 when the start fails, which the tests check before they use the id.
  long pid_ = 0;
};

TEST(WaitOld, WaitsUntilTheOldProcessHasEnded) {
  Scratch dir;
  OldInstance old(dir);
  ASSERT_NE(old.pid(), 0);
  test::Env env(test::Env::Vars{{"ORVIX_GUI_WAIT", std::to_string(old.pid()).c_str()}});
  // waitOld blocks this thread, so another one has to open the gate. Up to the join below only
  // EXPECT is used: an ASSERT would return early and destroy a joinable thread, which ends the
  // whole test program.
  std::thread release([&] {
    std::this_thread::sleep_for(500ms);
    old.release();
  });
  auto startedAt = Clock::now();
  waitOld(60s);
  EXPECT_FALSE(running(old.pid())) << "back before the old process ended";
  // Half the limit of 60 s, so coming back in time shows that the end of the process was noticed
  // and the limit did not run out.
  EXPECT_LT(Clock::now() - startedAt, 30s);
  release.join();

  // The variable has to be gone from the C runtime's copy, from os::environment() and from what a
  // new child receives.
  EXPECT_EQ(std::getenv("ORVIX_GUI_WAIT"), nullptr);
  EXPECT_FALSE(names(os::environment(), "ORVIX_GUI_WAIT"));
  auto ex = process::run(dir.child("kid", {"", "env -"}), {}, {});
  EXPECT_EQ(ex.out.find("ORVIX_GUI_WAIT="), std::string::npos) << "a child inherits it";
}

TEST(WaitOld, GoesOnAtItsLimit) {
  Scratch dir;
  OldInstance old(dir);
  ASSERT_NE(old.pid(), 0);
  test::Env env(test::Env::Vars{{"ORVIX_GUI_WAIT", std::to_string(old.pid()).c_str()}});
  auto startedAt = Clock::now();
  // The gate stays shut, so only the limit can end this wait.
  waitOld(700ms);
  EXPECT_LT(Clock::now() - startedAt, 30s);
  EXPECT_TRUE(running(old.pid()));
  EXPECT_EQ(std::getenv("ORVIX_GUI_WAIT"), nullptr);
}

TEST(WaitOld, WaitsForNoIdBeyondTheSystemsRange) {
  Scratch dir;
  OldInstance old(dir);
  ASSERT_NE(old.pid(), 0);
  // Cut to 32 bits, this would name the old instance, which never ends.
  auto beyond = std::to_string(old.pid() + (int64_t{1} << 32));
  // With an id of 1234 the value is 1234 + 4294967296 = 4294968530, whose low 32 bits are 1234
  // again.
  test::Env env(test::Env::Vars{{"ORVIX_GUI_WAIT", beyond.c_str()}});
  auto startedAt = Clock::now();
  waitOld(60s);
  EXPECT_LT(Clock::now() - startedAt, 30s);
  EXPECT_EQ(std::getenv("ORVIX_GUI_WAIT"), nullptr) << "an id above 0 is taken away";
}

TEST(WaitOld, LeavesValuesThatAreNoIdAboveZero) {
  // Zero, a negative number, plain text, digits with a letter after them, and a sign without
  // digits. Unlike an id above 0, such a value must stay in the environment unchanged.
  for (const char* value : {"0", "-5", "abc", "12x", "+"}) {
    SCOPED_TRACE(value);
    test::Env env(test::Env::Vars{{"ORVIX_GUI_WAIT", value}});
    waitOld(60s);
    const char* kept = std::getenv("ORVIX_GUI_WAIT");
    ASSERT_NE(kept, nullptr);
    EXPECT_STREQ(kept, value);
  }
}

}  // namespace
}  // namespace orvix
