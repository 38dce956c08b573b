#include "core/setup_start.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>

#include "base/payload.h"
#include "fixtures/places.h"
#include "fixtures/scratch.h"
#include "os/file.h"
#include "os/stage_linux.h"

namespace orvix {
namespace {

namespace fs = std::filesystem;
using orvix::test::Scratch;

// Gives the permission bits with setuid, setgid and sticky but without the file type. A path that
// cannot be examined gives 0, so a comparison with a real mode fails instead of stopping the run.
// Links are followed.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The umask can only be read by setting it, so it is 0 for a moment and then put back. A file made
// by another thread in between would get wider permissions than intended.
mode_t umaskNow() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // A directory is listed in no particular order, so sorting is what makes comparisons with a
  // fixed list hold.
  std::sort(names.begin(), names.end());
  return names;
}

// The result only points into s. Passing a literal works because the temporary string lives until
// the end of the full call, but the span must not be kept beyond that.
std::span<const unsigned char> bytesOf(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Files may grow to a few bytes only while it lives, so that writing fails.
class SmallFiles {
 public:
  SmallFiles() {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // Going over the limit raises SIGXFSZ, which ends the process by default. Once it is ignored,
    // the write fails with EFBIG instead, which is the error the tests look for.
    oldSignal_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_;
    // Only the soft limit is lowered, so the destructor can raise it again without special rights.
    // The limit holds for every file the process writes, so the object should live just around the
    // call under test.
    small.rlim_cur = 4;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~SmallFiles() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, oldSignal_);
  }

 private:
  rlimit old_{};
  sighandler_t oldSignal_;
};

// Sets or clears environment variables while it lives.
class Env {
 public:
  using Vars = std::vector<std::pair<const char*, const char*>>;
  // A null value clears the variable. The old value is copied, because the pointer from getenv may
  // not survive the setenv that follows. List a name once only: values are put back in listing
  // order, so a second entry would restore what the first had set. Names are kept as pointers and
  // must outlive the object.
  explicit Env(const Vars& vars) {
    for (auto [name, value] : vars) {
      const char* was = std::getenv(name);
      saved_.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
      value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
  }
  ~Env() {
    for (auto& [name, value] : saved_) value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Used with regex_match, so the whole name has to fit: the prefix and exactly 16 lower-case hex
// digits.
const std::regex stagingName("orvix-setup-[0-9a-f]{16}");

TEST(LockedDir, MakesAPrivateFolderWithARandomName) {
  Scratch tmp;
  std::set<std::string> names;
  for (int i = 0; i < 64; i++) {
    auto dir = lockedDir(tmp.path());
    ASSERT_TRUE(dir.ok()) << dir.error().text;
    fs::path p(dir.value());
    EXPECT_EQ(p.parent_path(), tmp.path());
    EXPECT_TRUE(std::regex_match(p.filename().string(), stagingName)) << p;
    EXPECT_TRUE(fs::is_directory(p));
    EXPECT_EQ(modeOf(p), 0700u);
    names.insert(p.filename().string());
  }
  // A set drops duplicates, so 64 names left from 64 folders means that none was repeated.
  EXPECT_EQ(names.size(), 64u);
}

TEST(LockedDir, FailsWhereNoFolderCanBeMade) {
  Scratch tmp;
  auto dir = lockedDir(tmp / "absent");
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().sys, ENOENT);
  // rfind with position 0 tests for a prefix. The comparison stops before the random digits, which
  // cannot be known here.
  EXPECT_EQ(dir.error().text.rfind("mkdir " + tmp.path() + "/absent/orvix-setup-", 0), 0u)
      << dir.error().text;
}

TEST(LockedDir, TakesNoFolderThatExists) {
  Scratch tmp;
  // The name is taken by a plain file, and mkdir reports EEXIST for anything already there.
  // Accepting an existing folder would mean staging in one that somebody else may own.
  auto err = stage::privateDir(tmp.file("taken", ""));
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().sys, EEXIST);
}

TEST(LockedDir, GoesIntoTheTemporaryFolder) {
  Scratch tmp;
  Env env(Env::Vars{{"TMPDIR", tmp.path().c_str()}});
  auto dir = lockedDir();
  ASSERT_TRUE(dir.ok()) << dir.error().text;
  EXPECT_EQ(fs::path(dir.value()).parent_path(), tmp.path());
}

TEST(WriteNew, WritesAnExecutableFile) {
  Scratch dir;
  // The length is given because the text holds a zero byte, at which a plain C string would end
  // after "MZ".
  std::string bytes("MZ\0\x01\xff rest", 10);
  ASSERT_TRUE(os::writeNew(dir / "prog", bytesOf(bytes)).ok());
  EXPECT_EQ(Scratch::read(dir / "prog"), bytes);
  // The umask takes bits away from the requested 0755: with 022 the mode stays 0755, with 077 it
  // becomes 0700.
  EXPECT_EQ(modeOf(dir / "prog"), 0755u & ~umaskNow());
}

TEST(WriteNew, RefusesAFileThatExists) {
  Scratch dir;
  auto old = dir.file("prog", "old");
  auto err = os::writeNew(old, bytesOf("new"));
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().sys, EEXIST);
  // The old content shows that the file was not even truncated before the refusal.
  EXPECT_EQ(Scratch::read(old), "old");
}

TEST(WriteNew, ReportsAFailedWrite) {
  Scratch dir;
  Status err;
  {
    // The inner block lifts the limit before the checks, so that their own output is not cut off
    // as well.
    SmallFiles small;
    err = os::writeNew(dir / "prog", bytesOf("more than four bytes"));
  }
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().sys, EFBIG);
  EXPECT_EQ(err.error().text.rfind("write " + (dir / "prog") + ": ", 0), 0u) << err.error().text;
}

// What a stand-in wizard saw of the start that called it.
struct Seen {
  bool called = false;
  std::string title, page, helper, helperBytes;
  mode_t folderMode = 0;
  bool folderNamed = false;
};

// The returned wizard writes to seen through a reference, so seen must outlive it; result is
// copied. The helper's bytes and the folder's mode are taken during the call, because the folder
// is gone by the time runSetup() returns.
Wizard standIn(Seen& seen, Status result) {
  return [&seen, result](orvix::Setup& s, const std::string& title, const std::string& page) {
    seen.called = true;
    seen.title = title;
    seen.page = page;
    seen.helper = s.helper;
    seen.helperBytes = Scratch::read(s.helper);
    fs::path folder = fs::path(s.helper).parent_path();
    seen.folderMode = modeOf(folder);
    seen.folderNamed = std::regex_match(folder.filename().string(), stagingName);
    // Whatever the run leaves in the folder goes with it.
    fs::create_directory(folder / "left");
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // wizard returns. A folder with content forces the clean-up to delete recursively.
    std::ofstream(folder / "left" / "log") << "x";
    return result;
  };
}

TEST(RunSetup, ShowsTheWizardOverTheHelperAndRemovesTheFolder) {
  // The literal is split because E is a hex digit and would otherwise be read as part of the
  // escape. The length of 19 counts the zero byte before the newline.
  const std::string payload(
      "\x7f"
      "ELF helper bytes\0\n",
      19);
  // The folder must go whether the wizard succeeds or fails, and the wizard's own error must come
  // back unchanged.
  for (Status result : {Status{}, Status{Error{"the window failed"}}}) {
    Scratch tmp;
    Seen seen;
    auto err = runSetup(bytesOf(payload), standIn(seen, result), tmp.path());
    EXPECT_EQ(err.ok(), result.ok());
    if (!err.ok() && !result.ok()) {
      EXPECT_EQ(err.error().text, result.error().text);
    }
    ASSERT_TRUE(seen.called);
    EXPECT_EQ(seen.title, "Orvix Node Setup");
    EXPECT_EQ(seen.page, "/setup.html");
    EXPECT_EQ(fs::path(seen.helper).filename(), "orvix-helper");
    EXPECT_EQ(fs::path(seen.helper).parent_path().parent_path(), tmp.path());
    EXPECT_EQ(seen.helperBytes, payload);
    EXPECT_EQ(seen.folderMode, 0700u);
    EXPECT_TRUE(seen.folderNamed);
    EXPECT_TRUE(entries(tmp.path()).empty());
  }
}

// Making the folder needs no file growth and so still works under the limit; it is the 16 bytes of
// the helper that fail. The folder made just before has to be cleared away, and the wizard must
// not open.
TEST(RunSetup, RemovesTheFolderWhenTheHelperCannotBeWritten) {
  Scratch tmp;
  Seen seen;
  Status err;
  {
    SmallFiles small;
    err = runSetup(bytesOf("a helper program"), standIn(seen, {}), tmp.path());
  }
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().sys, EFBIG);
  EXPECT_FALSE(seen.called);
  EXPECT_TRUE(entries(tmp.path()).empty());
}

TEST(RunSetup, StopsWhenNoFolderCanBeMade) {
  Scratch tmp;
  Seen seen;
  auto err = runSetup(bytesOf("a helper program"), standIn(seen, {}), tmp / "absent");
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().sys, ENOENT);
  EXPECT_FALSE(seen.called);
}

TEST(RunRemove, TheCopyRunsTheRemovalWizardAndGoes) {
  for (Status result : {Status{}, Status{Error{"the window failed"}}}) {
    Scratch tmp;
    fs::create_directory(tmp / "orvix-setup-0123456789abcdef");
    auto copy = tmp.file("orvix-setup-0123456789abcdef/orvix-node-uninstall", "copy");
    Seen seen;
    // This wizard does not use standIn(), which would read the helper and leave files beside it:
    // here the helper is the installed one under /var/lib, not a staged copy.
    auto wizard = [&](orvix::Setup& s, const std::string& title, const std::string& page) {
      seen.called = true;
      seen.title = title;
      seen.page = page;
      seen.helper = s.helper;
      return result;
    };
    auto err = runRemove(wizard, copy, tmp.path());
    EXPECT_EQ(err.ok(), result.ok());
    EXPECT_TRUE(seen.called);
    EXPECT_EQ(seen.title, "Remove Orvix Node");
    EXPECT_EQ(seen.page, "/remove.html");
    EXPECT_EQ(seen.helper, "/var/lib/orvix/helper/orvix-helper");
    EXPECT_TRUE(entries(tmp.path()).empty()) << "the copy and its folder are gone";
  }
}

// The copy lies directly in tmp and not in a staging folder, so it may delete just itself.
// Removing its parent folder here would take the other file too.
TEST(RunRemove, TheCopyTakesNothingElseWithIt) {
  Scratch tmp;
  auto copy = tmp.file("orvix-node-uninstall", "copy");
  tmp.file("other", "stays");
  auto err =
      runRemove([](orvix::Setup&, const std::string&, const std::string&) { return Status{}; },
                copy, tmp.path());
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"other"});
}

TEST(RunRemove, TheInstalledProgramStartsACopyOfItself) {
  Scratch dir, tmp;
  auto started = dir.fifo("started");
  // printf repeats its format for each argument, so the program's own path and every argument
  // arrive followed by a bar. That shows both which file ran and what it was given.
  auto self = dir.script("orvix-node", "printf '%s|' \"$0\" \"$@\" > '" + started + "'");
  Seen seen;
  auto err = runRemove(standIn(seen, {}), self, tmp.path());
  ASSERT_TRUE(err.ok()) << err.error().text;
  EXPECT_FALSE(seen.called);

  // Reading the pipe waits until the started script has opened it and ends when the script closes
  // it, so no sleep is needed to catch a process that runs on its own.
  auto ran = Scratch::read(started);
  auto staging = entries(tmp.path());
  // The staging folder is still there because deleting it is the copy's task, and this script does
  // not do it.
  ASSERT_EQ(staging.size(), 1u);
  EXPECT_TRUE(std::regex_match(staging[0], stagingName));
  auto copy = tmp / staging[0] + "/orvix-node-uninstall";
  EXPECT_EQ(ran, copy + "|--uninstall|");
  EXPECT_EQ(Scratch::read(copy), Scratch::read(self));
  EXPECT_EQ(modeOf(tmp / staging[0]), 0700u);
}

TEST(RunRemove, KeepsTheCopyWhenItCannotBeStarted) {
  Scratch dir, tmp;
  // The text has neither a program header nor a "#!" line, so the copy is written without trouble
  // and only starting it fails, with ENOEXEC. The folder and the copy stay in that case, unlike
  // after a failed write.
  auto self = dir.file("orvix-node", "no program at all");
  ::chmod(self.c_str(), 0755);
  Seen seen;
  auto err = runRemove(standIn(seen, {}), self, tmp.path());
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().sys, ENOEXEC);
  auto staging = entries(tmp.path());
  ASSERT_EQ(staging.size(), 1u);
  EXPECT_EQ(entries(tmp / staging[0]), std::vector<std::string>{"orvix-node-uninstall"});
}

TEST(RunRemove, FailsBeforeStagingWhenItCannotReadItself) {
  Scratch dir, tmp;
  Seen seen;
  auto err = runRemove(standIn(seen, {}), dir / "orvix-node", tmp.path());
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().text.rfind("open " + (dir / "orvix-node") + ": ", 0), 0u)
      << err.error().text;
  EXPECT_TRUE(entries(tmp.path()).empty());
}

TEST(RunRemove, RemovesTheFolderWhenTheCopyCannotBeWritten) {
  Scratch dir, tmp;
  // The script is made before the limit applies, since writing it would fail as well.
  auto self = dir.script("orvix-node", "exit 0");
  Seen seen;
  Status err;
  {
    SmallFiles small;
    err = runRemove(standIn(seen, {}), self, tmp.path());
  }
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().sys, EFBIG);
  EXPECT_TRUE(entries(tmp.path()).empty());
}

// The installed helper's place as the removal finds it: root/orvix/helper/
// orvix-helper, made by root and locked down (folders 0755, the program
// 0755), then changed as the case says.
struct PlaceCase {
  const char* name;
  std::function<void(const std::string& root)> change;
  const char* refused;  // what the refusal says after the path, or null: it runs
  const char* at;       // the path it names, below root
};

void PrintTo(const PlaceCase& c, std::ostream* os) {
  *os << c.name;
}

// lchown changes a link itself and not its target. A failed assertion leaves only this function,
// so the calling test carries on with the failure recorded.
void own(const std::string& path, uid_t uid, gid_t gid) {
  ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
}

// Each row changes one thing in a place that would pass. Write access for the group is fine while
// that group is 0, as in RootsGroupMayWrite, and refused for group 100. A missing helper passes
// because nobody but root could put one there. The root folder is exempt from the check, so even
// mode 01777 on it changes nothing.
const PlaceCase places[] = {
    {"LockedDownRuns", [](const std::string&) {}, nullptr, nullptr},
    {"RootsGroupMayWrite",
     [](const std::string& root) { fs::permissions(root + "/orvix", fs::perms(0775)); }, nullptr,
     nullptr},
    {"AMissingHelperInALockedFolderRuns",
     [](const std::string& root) { fs::remove_all(root + "/orvix/helper"); }, nullptr, nullptr},
    {"TheRootItselfIsNotAsked",
     [](const std::string& root) { fs::permissions(root, fs::perms(01777)); }, nullptr, nullptr},
    {"AFolderAUserMade", [](const std::string& root) { own(root + "/orvix", 1000, 1000); },
     " is owned by user 1000", "/orvix"},
    {"AFolderEveryoneMayWrite",
     [](const std::string& root) { fs::permissions(root + "/orvix/helper", fs::perms(0777)); },
     " can be changed by every user", "/orvix/helper"},
    {"AFolderAGroupMayWrite",
     [](const std::string& root) {
       own(root + "/orvix/helper", 0, 100);
       fs::permissions(root + "/orvix/helper", fs::perms(0775));
     },
     " can be changed by group 100", "/orvix/helper"},
    {"AProgramEveryoneMayWrite",
     [](const std::string& root) {
       // 0757 gives write access to others but not to the group, so the refusal must come from the
       // last digit.
       fs::permissions(root + "/orvix/helper/orvix-helper", fs::perms(0757));
     },
     " can be changed by every user", "/orvix/helper/orvix-helper"},
    {"AProgramAUserOwns",
     [](const std::string& root) { own(root + "/orvix/helper/orvix-helper", 1000, 0); },
     " is owned by user 1000", "/orvix/helper/orvix-helper"},
    {"AProgramThatIsALink",
     [](const std::string& root) {
       // The target normally belongs to root, yet the link is refused: the check looks at the link
       // and does not follow it.
       fs::remove(root + "/orvix/helper/orvix-helper");
       fs::create_symlink("/usr/bin/true", root + "/orvix/helper/orvix-helper");
     },
     " is a symbolic link", "/orvix/helper/orvix-helper"},
};

class HelperPlace : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(HelperPlace, RunsOnlyWhatAdministratorsAloneCanChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "making files of root and of others takes root";
  const PlaceCase& c = GetParam();
  Scratch dir;
  std::string root = dir / "lib";
  fs::create_directories(root + "/orvix/helper");
  // Modes are set outright so that the umask of whoever runs the tests cannot turn a passing row
  // into a refused one.
  for (auto d : {root, root + "/orvix", root + "/orvix/helper"})
    fs::permissions(d, fs::perms(0755));
  std::string helper = dir.file("lib/orvix/helper/orvix-helper", "#!/bin/sh\n");
  fs::permissions(helper, fs::perms(0755));
  c.change(root);

  Status err = lockedDown(helper, root);
  if (!c.refused) {
    EXPECT_TRUE(err.ok()) << err.error().text;
    return;
  }
  ASSERT_FALSE(err.ok());
  // Rows with a refusal also name a path in at, so the null pointers of the passing rows never
  // reach this sum.
  EXPECT_EQ(err.error().text, "the removal runs nothing as administrator: " + root + c.at +
                                  c.refused +
                                  ", so the helper program there may not be the one that was "
                                  "installed");
}

// The case names become part of the test names, so they must be unique and free of spaces. The
// prefix gives the suite the name Cases/HelperPlace, which lets the plain test below use
// HelperPlace.
INSTANTIATE_TEST_SUITE_P(Cases, HelperPlace, ::testing::ValuesIn(places),
                         [](const auto& each) { return std::string(each.param.name); });

// A user's own program is no administrator's, also where the test runs
// without root and the cases above cannot be made.
TEST(HelperPlace, RefusesAProgramOfAUserWhoIsNoAdministrator) {
  Scratch dir;
  std::string helper = dir.file("orvix-helper", "");
  // Root has to give the file away to get one that is not its own. Anyone else already owns what
  // they create, so no change of owner is needed.
  uid_t user = ::geteuid() == 0 ? 1000 : ::geteuid();
  if (::geteuid() == 0) own(helper, user, user);
  Status err = lockedDown(helper, dir.path());
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.error().text.find(helper + " is owned by user " + std::to_string(user)),
            std::string::npos)
      << err.error().text;
}

TEST(SetupAdmin, CarriesOnWhenAlreadyAdministrator) {
  if (::geteuid() != 0) GTEST_SKIP() << "would ask for administrator rights";
  // A true value tells the caller to go on in this process, as no second one with more rights is
  // needed.
  auto carryOn = admin({"--uninstall"});
  ASSERT_TRUE(carryOn.ok());
  EXPECT_TRUE(carryOn.value());
}

// pkexec starts programs with a nearly empty environment, so the display variables are passed as
// arguments to env, ahead of the program. Unset ones are left out. In the last case XAUTHORITY is
// not set, and the cookie file in the home folder is named instead; the Wayland case has the same
// file there but no DISPLAY, so it is not mentioned.
TEST(SetupAdmin, RelaunchHandsOnTheDisplay) {
  Scratch home;
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    std::vector<std::string> handed;
  };
  std::string cookie = home.file(".Xauthority", "");
  const std::vector<Case> cases{
      {{{"DISPLAY", ":1"},
        {"XAUTHORITY", "/run/user/1000/xauth"},
        {"WAYLAND_DISPLAY", nullptr},
        {"XDG_RUNTIME_DIR", "/run/user/1000"}},
       {"DISPLAY=:1", "XAUTHORITY=/run/user/1000/xauth", "XDG_RUNTIME_DIR=/run/user/1000"}},
      {{{"DISPLAY", nullptr},
        {"XAUTHORITY", nullptr},
        {"WAYLAND_DISPLAY", "wayland-0"},
        {"XDG_RUNTIME_DIR", "/run/user/1000"}},
       {"WAYLAND_DISPLAY=wayland-0", "XDG_RUNTIME_DIR=/run/user/1000"}},
      {{{"DISPLAY", ":0"},
        {"XAUTHORITY", nullptr},
        {"WAYLAND_DISPLAY", nullptr},
        {"XDG_RUNTIME_DIR", nullptr}},
       {"DISPLAY=:0", "XAUTHORITY=" + cookie}},
  };
  for (const auto& c : cases) {
    // HOME points to the scratch folder, so the cookie found is the one made above and not that of
    // the person running the tests. Both objects are undone at the end of each round, the later
    // one first.
    Env homeEnv(Env::Vars{{"HOME", home.path().c_str()}});
    Env env(c.env);
    std::vector<std::string> want{"env"};
    want.insert(want.end(), c.handed.begin(), c.handed.end());
    want.push_back("/opt/orvix/orvix-node");
    want.push_back("--uninstall");
    EXPECT_EQ(stage::pkexecArgs("/opt/orvix/orvix-node", {"--uninstall"}), want);
  }
}

TEST(HelperPayload, EmbedsTheHelperProgramUnchanged) {
  std::string file = test::payloadFile;
  if (file.empty()) GTEST_SKIP() << "this build has no helper program to embed";
  auto want = Scratch::read(file);
  ASSERT_FALSE(want.empty());
  auto got = helperPayload();
  // The sizes must agree before the bytes are compared, because std::equal takes no end for the
  // second range and would read past it.
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), bytesOf(want).begin()));
}

}  // namespace
}  // namespace orvix
