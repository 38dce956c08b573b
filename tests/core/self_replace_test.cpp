#include "core/self_replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <regex>
#include <thread>

#include "fixtures/eventually.h"
#include "fixtures/places.h"
#include "fixtures/raw_helper.h"
#include "fixtures/scratch.h"

extern char** environ;

namespace orvix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::eventually;
using test::Scratch;

TEST(SelfFile, IsTheRunningProgramTakenOnce) {
  std::vector<const SelfFile*> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &selfFile(); });
  for (auto& t : threads) t.join();
  for (auto* s : seen) EXPECT_EQ(s, seen.front());
  EXPECT_EQ(selfFile().path, fs::canonical("/proc/self/exe").string());
  EXPECT_TRUE(selfFile().id);
  EXPECT_FALSE(replaced());
}

TEST(Replaced, TellsANewFileFromAnOverwrite) {
  fs::path dir = fs::temp_directory_path() / ("orvix-self-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string prog = (dir / "orvix-node").string();
  std::ofstream(prog) << "old";
  SelfFile self = identify(prog);
  ASSERT_TRUE(self.id);

  std::ofstream(prog, std::ios::trunc) << "new content, same file";
  EXPECT_FALSE(replaced(self));

  std::ofstream(prog + ".new") << "old";
  fs::rename(prog + ".new", prog);
  EXPECT_TRUE(replaced(self));

  fs::remove(prog);
  EXPECT_FALSE(replaced(self));  // nothing there to compare with
  EXPECT_FALSE(replaced(identify(prog)));
  fs::remove_all(dir);
}

struct EnvCase {
  const char* name;
  std::vector<std::string> env;
  std::vector<std::string> kept;
};

void PrintTo(const EnvCase& c, std::ostream* os) {
  *os << c.name;
}

class LastWins : public ::testing::TestWithParam<EnvCase> {};

TEST_P(LastWins, KeepsTheLastEntryOfEachName) {
  EXPECT_EQ(lastWins(GetParam().env), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LastWins,
    ::testing::Values(
        EnvCase{"DistinctNamesStayInOrder", {"B=1", "A=2", "C="}, {"B=1", "A=2", "C="}},
        EnvCase{"LaterEntryWins", {"A=1", "B=2", "A=3"}, {"B=2", "A=3"}},
        EnvCase{"LetterCaseIgnored",
                {"Orvix_Gui_Wait=7", "PATH=/bin", "ORVIX_GUI_WAIT=42"},
                {"PATH=/bin", "ORVIX_GUI_WAIT=42"}},
        EnvCase{"NameIsUpToTheFirstEquals", {"A=x=y", "A==z", "AB=1"}, {"A==z", "AB=1"}},
        EnvCase{"DriveFoldersAreNamesOfTheirOwn",
                {"=C:=C:\\a", "=D:=D:\\", "=C:=C:\\b"},
                {"=D:=D:\\", "=C:=C:\\b"}},
        EnvCase{"EntryWithoutEqualsIsItsName", {"A", "a=1"}, {"a=1"}}),
    [](const auto& each) { return std::string(each.param.name); });

// ---- Real processes --------------------------------------------------------
// orvix-self-replace-probe stands in for the dashboard: copied into a folder as
// the program file, started, replaced, and followed through its records.

const std::string probePath = std::string(test::buildDir) + "/orvix-self-replace-probe";
const std::vector<std::string> handedArgs{"a b", "", "--uninstall=no", "\u00fc*$HOME"};

// The helper service, telling the serial the test sets.
class SerialHelper {
 public:
  SerialHelper(const std::string& path, int64_t first)
      : serial(first), raw_(path, [this](const test::Exchange&) {
          auto reply = test::httpReply(200, json{{"helper", {{"serial", serial.load()}}}}.dump());
          ++asked_;
          return test::Script{reply};
        }) {}
  // Questions answered so far: a serial changed after this counted is not in
  // the answer it counts.
  size_t asked() const { return asked_; }

  std::atomic<int64_t> serial;

 private:
  std::atomic<size_t> asked_{0};
  test::RawHelper raw_;
};

struct Times {
  int tick = 50, deadline = 60000, poll = 20, oldLimit = 60000;
};

// A folder holding the program file, the helper's socket, the records and
// the log that every probe started from it writes to. The test is made the
// subreaper of what it starts, so that a probe started by a probe ends up
// its child, to be reaped and ended here.
class Probes {
 public:
  Probes() : program(dir / "orvix-node"), sock(dir / "api.sock") {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    fs::copy_file(probePath, program);
  }
  ~Probes() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }

  pid_t start(const std::vector<std::string>& env, Times t = {}) {
    std::vector<std::string> args{program,
                                  dir.path(),
                                  sock,
                                  std::to_string(t.tick),
                                  std::to_string(t.deadline),
                                  std::to_string(t.poll),
                                  std::to_string(t.oldLimit)};
    args.insert(args.end(), handedArgs.begin(), handedArgs.end());
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("ORVIX_GUI_")) vars.emplace_back(*e);
    vars.insert(vars.end(), env.begin(), env.end());
    pid_t pid = launch(args, vars);
    pids_.push_back(pid);
    return pid;
  }

  // A child of the test that lives until it is killed.
  pid_t holder() {
    pid_t pid = launch({"/bin/sleep", "600"}, {});
    pids_.push_back(pid);
    return pid;
  }

  // The record of pid, once it has written one.
  std::optional<json> record(pid_t pid, std::chrono::milliseconds limit = 20s) {
    std::string file = dir / ("probe-" + std::to_string(pid) + ".json");
    if (!eventually([&] { return fs::exists(file); }, limit)) return std::nullopt;
    return json::parse(Scratch::read(file));
  }

  // The record of a probe other than old, once there is one.
  std::optional<json> successor(pid_t old) {
    std::optional<json> found;
    eventually([&] {
      for (auto& e : fs::directory_iterator(dir.path())) {
        auto name = e.path().filename().string();
        if (name.starts_with("probe-") && name.ends_with(".json") &&
            name != "probe-" + std::to_string(old) + ".json") {
          found = json::parse(Scratch::read(e.path()));
          pids_.push_back(found->at("pid").get<pid_t>());
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // The wait status once pid has ended; none while it still runs after limit.
  std::optional<int> ended(pid_t pid, std::chrono::milliseconds limit = 20s) {
    int status = 0;
    if (!eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit))
      return std::nullopt;
    std::erase(pids_, pid);
    return status;
  }

  // Ends a probe as quitting would, by the end of its life; its exit status.
  std::optional<int> quit(pid_t pid) {
    ::kill(pid, SIGTERM);
    auto status = ended(pid, 10s);
    if (!status || !WIFEXITED(*status)) return std::nullopt;
    return WEXITSTATUS(*status);
  }

  // Moves a copy of from over the program file: another file at the same path.
  void replace(const std::string& from, fs::perms mode = fs::perms(0755)) {
    std::string next = program + ".new";
    fs::copy_file(from, next, fs::copy_options::overwrite_existing);
    fs::permissions(next, mode);
    fs::rename(next, program);
  }

  // Whether a restart's leaving ran in the probe before it ended.
  bool left(pid_t pid) const { return fs::exists(dir / ("left-" + std::to_string(pid))); }

  std::string log() const { return Scratch::read(dir / "log"); }
  size_t logged(const std::string& pattern) const {
    std::regex line("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d " + pattern + "$",
                    std::regex::multiline);
    auto text = log();
    return std::distance(std::sregex_iterator(text.begin(), text.end(), line),
                         std::sregex_iterator());
  }
  std::string restarting() const {
    return "a new app at " +
           std::regex_replace(program, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
           ", restarting into it";
  }

  Scratch dir;
  std::string program, sock;

 private:
  pid_t launch(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::string logFile = dir / "log";
    posix_spawn_file_actions_addopen(&fa, 2, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (pid < 0) throw std::runtime_error("cannot start " + args[0]);
    return pid;
  }

  std::vector<pid_t> pids_;
};

bool exitedWell(std::optional<int> status) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

uint64_t inode(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}

// Starts a probe; returns once it runs and has taken the helper's serial as
// the base.
pid_t startWatching(Probes& p, const SerialHelper& helper,
                    const std::vector<std::string>& env = {}) {
  pid_t pid = p.start(env);
  EXPECT_TRUE(p.record(pid)) << p.log();
  EXPECT_TRUE(eventually([&] { return helper.asked() > 0; }));
  return pid;
}

struct HandOverCase {
  const char* name;
  std::vector<std::string> env;  // the old instance's
  json hidden;                   // ORVIX_GUI_HIDDEN as the new one finds it
};

void PrintTo(const HandOverCase& c, std::ostream* os) {
  *os << c.name;
}

class HandOver : public ::testing::TestWithParam<HandOverCase> {};

TEST_P(HandOver, StartsTheNewFileAndEndsTheOld) {
  Probes p;
  SerialHelper helper(p.sock, 117);
  pid_t old = startWatching(p, helper, GetParam().env);

  p.replace(probePath);
  helper.serial = 118;  // long before the deadline of a minute
  EXPECT_TRUE(exitedWell(p.ended(old))) << p.log();
  EXPECT_TRUE(p.left(old)) << "ended without what it does on leaving";
  auto next = p.successor(old);
  ASSERT_TRUE(next) << p.log();

  std::vector<std::string> args{p.dir.path(), p.sock, "50", "60000", "20", "60000"};
  args.insert(args.end(), handedArgs.begin(), handedArgs.end());
  EXPECT_EQ(next->at("args"), args) << "the same arguments";
  EXPECT_EQ(next->at("waitGiven"), std::to_string(old));
  EXPECT_EQ(next->at("waitKept"), nullptr);
  EXPECT_FALSE(next->at("childSeesWait"));
  EXPECT_EQ(next->at("inode"), inode(p.program)) << "the new file runs";
  EXPECT_EQ(next->at("hidden"), GetParam().hidden);
  EXPECT_EQ(p.logged(p.restarting()), 1u) << p.log();
  EXPECT_EQ(p.quit(next->at("pid").get<pid_t>()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandOver,
    ::testing::Values(HandOverCase{"HiddenStaysHidden", {"ORVIX_GUI_HIDDEN=1"}, "1"},
                      HandOverCase{"VisibleLosesAnInheritedValue", {"ORVIX_GUI_HIDDEN=0"}, nullptr},
                      HandOverCase{"VisibleStaysWithoutOne", {}, nullptr}),
    [](const auto& each) { return std::string(each.param.name); });

TEST(Watch, WaitsForANewerHelperBeforeRestarting) {
  Probes p;
  SerialHelper helper(p.sock, 117);
  pid_t old = startWatching(p, helper);

  p.replace(probePath);
  size_t before = helper.asked();
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(p.ended(old, 0ms)) << "restarted without a newer helper";
  EXPECT_EQ(p.logged(p.restarting()), 0u);
  EXPECT_GT(helper.asked(), before + 5) << "the helper is asked while waiting";

  helper.serial = 118;
  EXPECT_TRUE(exitedWell(p.ended(old))) << p.log();
  EXPECT_TRUE(p.successor(old));
}

TEST(Watch, RestartsAfterTheDeadlineWhenNoHelperAnswers) {
  Probes p;
  pid_t old = p.start({}, {.deadline = 300});
  ASSERT_TRUE(p.record(old));
  p.replace(probePath);
  EXPECT_TRUE(exitedWell(p.ended(old))) << p.log();
  EXPECT_TRUE(p.successor(old));
}

TEST(Watch, SameFileChangedInPlaceIsNoReplacement) {
  Probes p;
  SerialHelper helper(p.sock, 117);
  pid_t old = startWatching(p, helper);
  helper.serial = 118;

  // A running program file cannot be opened for writing (ETXTBSY); what can
  // happen to it in place is a change of times and mode, or a link to the
  // same file moved over it.
  ::utimensat(AT_FDCWD, p.program.c_str(), nullptr, 0);
  fs::permissions(p.program, fs::perms(0700));
  fs::create_hard_link(p.program, p.program + ".link");
  fs::rename(p.program + ".link", p.program);
  std::this_thread::sleep_for(1s);

  EXPECT_EQ(p.logged(p.restarting()), 0u) << p.log();
  EXPECT_EQ(p.quit(old), 0) << "the watch ends with the life of the app";
}

// A new file that cannot be started at first, as one that antivirus holds
// until its scan ends: tried again at each tick while it stays, told once.
TEST(Watch, AFailedRestartIsTriedAgainWhileTheFileStaysTheNewOne) {
  Probes p;
  SerialHelper helper(p.sock, 117);
  pid_t old = startWatching(p, helper);
  helper.serial = 118;

  fs::remove(p.program);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(p.logged(p.restarting()), 0u) << "a missing file is no replacement: " << p.log();

  p.replace(probePath, fs::perms(0644));  // not a program anyone may start, for now
  const std::string failed =
      "restart: start .*orvix-node: Permission denied, the old app keeps running";
  EXPECT_TRUE(eventually([&] { return p.logged(failed) == 1; })) << p.log();
  std::this_thread::sleep_for(500ms);  // ten ticks, each trying again
  EXPECT_EQ(p.logged(p.restarting()), 1u) << p.log();
  EXPECT_EQ(p.logged(failed), 1u) << p.log();
  EXPECT_FALSE(p.ended(old, 0ms)) << "the old app keeps running";

  const auto id = inode(p.program);
  fs::permissions(p.program, fs::perms(0755));  // the same file, let go
  ASSERT_EQ(inode(p.program), id);
  EXPECT_TRUE(exitedWell(p.ended(old))) << p.log();
  EXPECT_TRUE(p.successor(old));
  EXPECT_EQ(p.logged(p.restarting()), 1u) << p.log();
}

// A replacement that cannot start: the old app watches the new one through
// the grace time, finds it gone and stays.
struct BrokenCase {
  const char* name;
  std::function<std::string(const Scratch&)> make;  // the broken program file, somewhere else
  const char* ended;                                // how it ended, as logged
};

void PrintTo(const BrokenCase& c, std::ostream* os) {
  *os << c.name;
}

class BrokenReplacement : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenReplacement, LeavesTheOldAppRunning) {
  Probes p;
  SerialHelper helper(p.sock, 117);
  pid_t old = startWatching(p, helper);
  helper.serial = 118;

  Scratch elsewhere;
  p.replace(GetParam().make(elsewhere));
  const std::string failed = "restart: start .*orvix-node: it ended at once \\(" +
                             std::string(GetParam().ended) + "\\), the old app keeps running";
  EXPECT_TRUE(eventually([&] { return p.logged(failed) == 1; })) << p.log();
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(p.ended(old, 0ms)) << "the old app ended: " << p.log();
  EXPECT_EQ(p.logged(p.restarting()), 1u) << p.log();
  EXPECT_EQ(p.logged("restart: .*"), 1u) << p.log();
  EXPECT_FALSE(p.left(old)) << "left a tray behind while it keeps running";

  p.replace(probePath);  // a good copy after it still restarts
  EXPECT_TRUE(exitedWell(p.ended(old))) << p.log();
  EXPECT_TRUE(p.left(old));
  EXPECT_TRUE(p.successor(old));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenReplacement,
    ::testing::Values(
        // A download cut off early: the system takes the file, and the new
        // process dies as it runs into the part that is not there.
        BrokenCase{"TruncatedProgram",
                   [](const Scratch& dir) {
                     std::string cut = dir / "cut";
                     fs::copy_file(probePath, cut);
                     fs::resize_file(cut, 65536);
                     return cut;
                   },
                   "killed by signal [0-9]+"},
        BrokenCase{"ScriptThatFails",
                   [](const Scratch& dir) { return dir.script("fails", "exit 1"); },
                   "exit status 1"},
        BrokenCase{"ScriptThatCrashes",
                   [](const Scratch& dir) { return dir.script("crashes", "kill -SEGV $$"); },
                   "killed by signal 11"}),
    [](const auto& each) { return std::string(each.param.name); });

TEST(Watch, EndsWithTheAppWhileTheHelperLeavesItsQuestionHanging) {
  Probes p;
  // A helper that takes the question and never answers, as a stopped one does.
  test::RawHelper hung(p.sock, [](const test::Exchange&) { return test::Script{"", false, true}; });
  pid_t old = p.start({});
  ASSERT_TRUE(p.record(old)) << p.log();
  ASSERT_TRUE(eventually([&] { return hung.connections() > 0; }));
  EXPECT_EQ(p.quit(old), 0) << "quitting waited for the helper's answer";
}

// ---- waitOld, through the probe's start ------------------------------------

std::string withPid(std::string value, pid_t pid) {
  return std::regex_replace(value, std::regex("PID"), std::to_string(pid));
}

class WaitOldFor : public ::testing::TestWithParam<const char*> {};

TEST_P(WaitOldFor, WaitsUntilTheOldProcessHasEnded) {
  Probes p;
  pid_t old = p.holder();
  std::string value = withPid(GetParam(), old);
  pid_t next = p.start({"ORVIX_GUI_WAIT=" + value});
  EXPECT_FALSE(p.record(next, 700ms)) << "started while the old one still runs";

  ::kill(old, SIGKILL);
  auto rec = p.record(next);
  ASSERT_TRUE(rec) << p.log();
  EXPECT_EQ(rec->at("waitGiven"), value);
  EXPECT_EQ(rec->at("waitKept"), nullptr);
  EXPECT_FALSE(rec->at("childSeesWait"));
}

INSTANTIATE_TEST_SUITE_P(Values, WaitOldFor, ::testing::Values("PID", "+PID"));

TEST(WaitOld, GoesOnAtItsLimit) {
  Probes p;
  pid_t old = p.holder();
  pid_t next = p.start({"ORVIX_GUI_WAIT=" + std::to_string(old)}, {.oldLimit = 300});
  auto rec = p.record(next);
  ASSERT_TRUE(rec) << p.log();
  EXPECT_FALSE(p.ended(old, 0ms)) << "the old one still runs";
  EXPECT_EQ(rec->at("waitKept"), nullptr);
  EXPECT_FALSE(rec->at("childSeesWait"));
}

class WaitOldIgnores : public ::testing::TestWithParam<const char*> {};

// Each value is near a live process's id, so a lax reading would wait for it.
TEST_P(WaitOldIgnores, ValuesThatAreNoIdAboveZero) {
  Probes p;
  pid_t old = p.holder();
  std::string value = withPid(GetParam(), old);
  pid_t next = p.start({"ORVIX_GUI_WAIT=" + value});
  auto rec = p.record(next, 10s);
  ASSERT_TRUE(rec) << "waited for " << value;
  EXPECT_EQ(rec->at("waitKept"), value);
  EXPECT_TRUE(rec->at("childSeesWait"));
}

INSTANTIATE_TEST_SUITE_P(Values, WaitOldIgnores,
                         ::testing::Values("0", "-0", "-PID", "PIDx", " PID", "PID ", "PID.0",
                                           "0xPID", "++PID", "+-PID", "text", "",
                                           "99999999999999999999PID"));

}  // namespace
}  // namespace orvix
