/*
 * Checks how the setup starts on Windows: a folder with a random name is made, the helper program
 * is written into it, the wizard runs over that copy, and the folder goes away afterwards. Removal
 * works the other way round: the installed program starts a copy of itself from such a folder, and
 * the copy queues its own deletion for the next restart. Other tests hold security descriptors
 * against the rule that administrators and the system alone may change the helper. Paths are UTF-8
 * strings turned wide for Windows calls, and the registry's rename list is shared with the
 * machine, so it is put back.
 */
#include <windows.h>
// After <windows.h>, whose types these take.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "base/payload.h"
#include "core/setup_start.h"
#include "fixtures/env.h"
#include "fixtures/places.h"
#include "fixtures/scratch.h"
#include "os/file.h"
#include "os/stage_windows.h"

namespace orvix {
namespace {

namespace fs = std::filesystem;
using test::Scratch;

// Matched with regex_match, so the whole name must fit: the prefix and then exactly sixteen
// lower-case hex digits, with nothing after them.
const std::regex stagingName("orvix-setup-[0-9a-f]{16}");

// Only a view is returned, so the string must outlive its use. A literal as in bytesOf("new")
// works because the temporary string lives until the end of the full call.
std::span<const unsigned char> bytesOf(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Directory iteration has no fixed order, so the names are sorted to make lists comparable.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(Scratch::local(dir)))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What Windows will rename or delete at its next start, as pairs of a
// "\??\" path and the new name (empty: delete).
class PendingRenames {
 public:
  static constexpr const wchar_t* key = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
  // Make this before the code under test runs, since what is read here is both the base for
  // added() and what the destructor writes back.
  PendingRenames() : before_(read()) {}
  // Puts back what was there, so that a test leaves nothing for a restart.
  ~PendingRenames() {
    HKEY k = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) return;
    // read() gives an empty text when the value does not exist, so in that case the value is
    // deleted rather than written back empty.
    if (before_.empty()) {
      ::RegDeleteValueW(k, L"PendingFileRenameOperations");
    } else {
      ::RegSetValueExW(k, L"PendingFileRenameOperations", 0, REG_MULTI_SZ,
                       reinterpret_cast<const BYTE*>(before_.data()),
                       static_cast<DWORD>(before_.size() * sizeof(wchar_t)));
    }
    ::RegCloseKey(k);
  }
  // The entries added since this was made.
  std::vector<std::wstring> added() const {
    // Windows appends new entries, so the old ones are still the front of the list and are cut off
    // by count. With one pair before and three now, two texts are dropped and four returned.
    auto now = pairs(read());
    now.erase(now.begin(), now.begin() + static_cast<long>(pairs(before_).size()));
    return now;
  }

 private:
  // The value's texts: each old path with its new name, which may be empty.
  static std::vector<std::wstring> pairs(const std::wstring& data) {
    // An empty text cannot end the split, because it is also a valid new name. The data
    // "a\0\0b\0c\0\0" splits into a, empty, b, c, empty; the loop below keeps (a, empty) and (b,
    // c) and leaves out the last text.
    std::vector<std::wstring> texts, out;
    size_t at = 0;
    while (at < data.size()) {
      // Without a closing null find() gives npos, which min() turns into the end of the data, so
      // an unterminated last text is still taken.
      size_t end = std::min(data.find(L'\0', at), data.size());
      texts.emplace_back(data.substr(at, end - at));
      at = end + 1;
    }
    // Only an empty text in the place of an old path ends the list; an empty new name beside it is
    // kept.
    for (size_t i = 0; i + 1 < texts.size() && !texts[i].empty(); i += 2) {
      out.push_back(texts[i]);
      out.push_back(texts[i + 1]);
    }
    return out;
  }
  // Asks twice: the first call gives only the size in bytes, the second fills a buffer of that
  // size.
  static std::wstring read() {
    DWORD size = 0;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, L"PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ,
                       nullptr, nullptr, &size) != ERROR_SUCCESS)
      return {};
    std::wstring data(size / sizeof(wchar_t), L'\0');
    ::RegGetValueW(HKEY_LOCAL_MACHINE, key, L"PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ,
                   nullptr, data.data(), &size);
    // The first call may report more bytes than the value takes, so the text is cut to what the
    // second call wrote.
    data.resize(size / sizeof(wchar_t));
    return data;
  }
  std::wstring before_;
};

// Serves SDDL texts as well as paths, as the W functions take both in wide form.
std::wstring wideOf(const std::string& s) {
  return Scratch::local(s).wstring();
}

TEST(LockedDir, MakesAFolderWithARandomName) {
  Scratch tmp;
  std::set<std::string> names;
  for (int i = 0; i < 32; i++) {
    auto dir = lockedDir(tmp.path());
    ASSERT_TRUE(dir.ok()) << dir.error().text;
    fs::path p = Scratch::local(dir.value());
    EXPECT_EQ(p.parent_path(), Scratch::local(tmp.path()));
    EXPECT_TRUE(std::regex_match(p.filename().string(), stagingName)) << p;
    EXPECT_TRUE(fs::is_directory(p));
    names.insert(p.filename().string());
  }
  // A set keeps equal names once, so 32 are left only if no two of the folders shared a name.
  EXPECT_EQ(names.size(), 32u);
}

// A call to rfind with position 0 is a test for a prefix: the message is compared only as far as
// the random digits, which the test cannot know.
TEST(LockedDir, FailsWhereNoFolderCanBeMadeOrOneIsThere) {
  Scratch tmp;
  auto dir = lockedDir(tmp / "absent");
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().sys, ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(dir.error().text.rfind("mkdir " + (tmp / "absent\\orvix-setup-"), 0), 0u)
      << dir.error().text;

  // The name is taken by a plain file here. A name in use has to be an error, or the caller could
  // end up in a folder that somebody else made.
  auto err = stage::privateDir(tmp.file("taken", ""));
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().sys, ERROR_ALREADY_EXISTS);
}

// Both variables are set, so the result does not hang on which one is looked at first.
TEST(LockedDir, GoesIntoTheTemporaryFolder) {
  Scratch tmp;
  test::Env env(test::Env::Vars{{"TMP", tmp.path().c_str()}, {"TEMP", tmp.path().c_str()}});
  EXPECT_EQ(stage::tempDir(), tmp.path());
  auto dir = lockedDir();
  ASSERT_TRUE(dir.ok()) << dir.error().text;
  EXPECT_EQ(Scratch::local(dir.value()).parent_path(), Scratch::local(tmp.path()));
}

// Wine keeps no access list on folders, so the text that the folder is made
// with is read back by the system's own parser instead.
TEST(LockedDir, OpensOnlyToAdministratorsAndTheSystem) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      wideOf(stage::lockedAccess).c_str(), SDDL_REVISION_1, &sd, nullptr));
  // The buffer has room for the longest SID. EqualSid takes the real length from the SID itself,
  // so the unused tail does not matter.
  auto sid = [](WELL_KNOWN_SID_TYPE type) {
    std::vector<unsigned char> buf(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(buf.size());
    ::CreateWellKnownSid(type, nullptr, buf.data(), &size);
    return buf;
  };
  auto admins = sid(WinBuiltinAdministratorsSid), system = sid(WinLocalSystemSid);

  // The owner and the access list fetched below point into the descriptor, so it is freed only at
  // the end.
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  ASSERT_TRUE(::GetSecurityDescriptorOwner(sd, &owner, &defaulted));
  EXPECT_TRUE(::EqualSid(owner, admins.data()));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(sd, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << "nothing inherited from the temporary folder";

  BOOL present = FALSE;
  PACL acl = nullptr;
  ASSERT_TRUE(::GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted));
  // A list that is present but null would grant everyone full access, so both are needed before
  // the entries are counted.
  ASSERT_TRUE(present && acl);
  ASSERT_EQ(acl->AceCount, 2);
  // The entries are compared by position, the system first and then the administrators. With the
  // count fixed at two, a further account could not slip in.
  std::vector<unsigned char>* want[] = {&system, &admins};
  for (DWORD i = 0; i < 2; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(::GetAce(acl, i, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    // Both flags make files and folders created inside inherit the entry. Equality also rules out
    // the inherit-only flag, with which the entry would not count for the folder itself.
    EXPECT_EQ(ace->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(ace->Mask, FILE_ALL_ACCESS);
    // SidStart is just the first DWORD of the SID, whose rest follows it in the entry, so its
    // address is the address of the SID.
    EXPECT_TRUE(::EqualSid(&ace->SidStart, want[i]->data())) << "entry " << i;
  }
  ::LocalFree(sd);
}

TEST(WriteNew, WritesOnlyANewFile) {
  Scratch dir;
  // The length is given because the bytes hold a null, at which a string made from the bare
  // literal would end.
  std::string bytes("MZ\0\x01\xff rest", 10);
  ASSERT_TRUE(os::writeNew(dir / "prog.exe", bytesOf(bytes)).ok());
  EXPECT_EQ(Scratch::read(dir / "prog.exe"), bytes);

  // The second write must fail before it touches the file, so the old bytes are read again at the
  // end.
  auto err = os::writeNew(dir / "prog.exe", bytesOf("new"));
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().sys, ERROR_FILE_EXISTS);
  EXPECT_EQ(err.error().text.rfind("open " + (dir / "prog.exe") + ": ", 0), 0u) << err.error().text;
  EXPECT_EQ(Scratch::read(dir / "prog.exe"), bytes);
}

// ERROR_CANCELLED is what Windows reports when the user says no to the elevation prompt. That is
// the user's choice and counts as success, while other codes stay errors and keep their number.
TEST(SetupAdmin, ADeclinedPromptIsNoError) {
  EXPECT_TRUE(stage::relaunchFailure(ERROR_CANCELLED).ok());
  for (DWORD code : {DWORD(ERROR_FILE_NOT_FOUND), DWORD(ERROR_ACCESS_DENIED)}) {
    auto err = stage::relaunchFailure(code);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.error().sys, static_cast<int>(code));
    EXPECT_FALSE(err.error().text.empty());
  }
}

TEST(SetupAdmin, RelaunchStartsTheProgramWithItsArguments) {
  Scratch dir;
  auto prog = dir.child("orvix-node", {"", "args " + (dir / "args")});
  ASSERT_TRUE(stage::relaunch(prog, {"--uninstall", "a b"}).ok());
  // The started program is not waited for, so its file is polled for up to 500 times 10 ms, five
  // seconds. That "a b" arrives as one argument shows that blanks are quoted.
  for (int i = 0; i < 500 && Scratch::read(dir / "args").empty(); ++i) ::Sleep(10);
  EXPECT_EQ(Scratch::read(dir / "args"), "--uninstall|a b|");
}

TEST(SetupAdmin, CarriesOnWhenElevated) {
  if (!stage::elevated()) GTEST_SKIP() << "would ask for administrator rights";
  // The value true tells the caller to go on in this very process instead of leaving the work to a
  // relaunched one.
  auto carryOn = admin({"--uninstall"});
  ASSERT_TRUE(carryOn.ok());
  EXPECT_TRUE(carryOn.value());
}

TEST(RunSetup, ShowsTheWizardOverTheHelperAndRemovesTheFolder) {
  // Seventeen bytes with a null among them, so a copy that stopped at the null would be noticed.
  const std::string payload("MZ helper bytes\0\n", 17);
  // Four runs: a plain and a non-ASCII folder name, each with a wizard that succeeds and one that
  // fails.
  for (const char* folder : {"Temp", "Zoë Ærø 日本"})
    for (Status result : {Status{}, Status{Error{"the window failed"}}}) {
      SCOPED_TRACE(folder);
      Scratch scratch;
      auto tmp = scratch / folder;
      fs::create_directory(Scratch::local(tmp));
      std::string helper, helperBytes;
      auto wizard = [&](orvix::Setup& s, const std::string& title, const std::string& page) {
        EXPECT_EQ(title, "Orvix Node Setup");
        EXPECT_EQ(page, "/setup.html");
        // The helper is read while the wizard runs, because the folder is gone once runSetup
        // returns.
        helper = s.helper;
        helperBytes = Scratch::read(s.helper);
        // The extra file means that removing the helper and then an empty folder is not enough.
        // The stream is a temporary and closes at the end of this line, as Windows would not
        // delete a file still open here.
        std::ofstream(Scratch::local(s.helper).parent_path() / "left.log") << "x";
        return result;
      };
      auto err = runSetup(bytesOf(payload), wizard, tmp);
      EXPECT_EQ(err.ok(), result.ok());
      fs::path staged = Scratch::local(helper);
      EXPECT_EQ(staged.filename(), "orvix-helper.exe");
      EXPECT_EQ(staged.parent_path().parent_path(), Scratch::local(tmp));
      EXPECT_TRUE(std::regex_match(staged.parent_path().filename().string(), stagingName));
      EXPECT_EQ(helperBytes, payload);
      // Holds for the failing wizard too: the folder is removed however the wizard ends.
      EXPECT_TRUE(entries(tmp).empty());
    }
}

// The installed helper's program and folders, as their security descriptors
// read. Wine keeps none on files, so the descriptors are built here from SDDL.
struct DescriptorCase {
  const char* name;
  const char* sddl;
  const char* refused;  // what the refusal says after the path, or null: it runs
  const char* who;      // the SID of the account it names, if any
};

// GoogleTest finds this by its name and prints the case's name instead of the raw bytes of the
// struct.
void PrintTo(const DescriptorCase& c, std::ostream* os) {
  *os << c.name;
}

// The owner must be a privileged account, and no other account may hold an entry that allows a
// change. Reading is fine: 0x1200a9 for users passes, while 0x1200ab, which adds the bit 0x2 for
// adding files, is refused. In SDDL, WD in the rights field means changing the access list, but in
// the account field it means Everyone; the last two rows use one each.
const DescriptorCase descriptors[] = {
    {"LockedDownAsSetupMakesIt", "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", nullptr, ""},
    {"OwnedByTheSystemUsersRead", "O:SYD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)",
     nullptr, ""},
    {"WindowsOwnFilesOfTrustedInstaller",
     "O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
     "D:(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)"
     "(A;;0x1200a9;;;BA)(A;;0x1200a9;;;BU)",
     nullptr, ""},
    // ProgramData's own entry for users, passed on to folders made inside
    // only: it grants nothing on this folder.
    {"WhatOnlyFoldersInsideInherit", "O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;FA;;;BU)",
     nullptr, ""},
    {"TheOwnersOwnRights", "O:BAD:(A;;FA;;;BA)(A;;FA;;;OW)", nullptr, ""},
    {"AUsersFolderInProgramData",
     "O:S-1-5-21-1004336348-1177238915-682003330-1001D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
     " is owned by ", "S-1-5-21-1004336348-1177238915-682003330-1001"},
    {"UsersMayAddFiles", "O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;CI;0x1200ab;;;BU)",
     " can be changed by ", "S-1-5-32-545"},
    {"EveryoneMayWriteGenerically", "O:SYD:(A;;GRGX;;;BA)(A;;GW;;;WD)", " can be changed by ",
     "S-1-1-0"},
    {"UsersMayTakeItsAccessList", "O:BAD:(A;;FA;;;BA)(A;;WD;;;BU)", " can be changed by ",
     "S-1-5-32-545"},
};

class HelperDescriptor : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(HelperDescriptor, RunsOnlyWhatAdministratorsAloneCanChange) {
  const DescriptorCase& c = GetParam();
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(wideOf(c.sddl).c_str(),
                                                                     SDDL_REVISION_1, &sd, nullptr))
      << c.sddl;
  // The descriptor is freed before the checks, since a failing ASSERT returns at once and would
  // skip the call.
  Status err = stage::adminOnly("C:\\ProgramData\\Orvix", sd);
  ::LocalFree(sd);
  if (!c.refused) {
    EXPECT_TRUE(err.ok()) << err.error().text;
    return;
  }
  ASSERT_FALSE(err.ok());
  // An account's name is in the system's language; its SID is the same everywhere.
  const std::string& text = err.error().text;
  EXPECT_TRUE(text.starts_with(std::string("C:\\ProgramData\\Orvix") + c.refused)) << text;
  EXPECT_NE(text.find(c.who), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Cases, HelperDescriptor, ::testing::ValuesIn(descriptors),
                         [](const auto& each) { return std::string(each.param.name); });

// No access list at all, which SDDL cannot spell under Wine, lets everyone in.
TEST(HelperDescriptor, NoAccessListLetsEveryoneIn) {
  // This form of descriptor holds pointers to its parts, so the SID buffer must live as long as
  // the descriptor is used.
  SECURITY_DESCRIPTOR sd{};
  ASSERT_TRUE(::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  unsigned char admins[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof admins;
  ASSERT_TRUE(::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size));
  ASSERT_TRUE(::SetSecurityDescriptorOwner(&sd, admins, FALSE));
  // Present but null means no restriction at all, unlike an empty list, which grants nothing.
  ASSERT_TRUE(::SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE));
  Status err = stage::adminOnly("C:\\ProgramData\\Orvix", &sd);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().text, "C:\\ProgramData\\Orvix can be changed by everyone");
}

// The check over real files, as Wine describes them: each owned by the
// account the tests run as (an elevated administrator under Wine), which
// alone but for the system may change them. What is not there is skipped.
TEST(HelperPlace, TakesWhatTheElevatedAccountItselfMadeAndSkipsWhatIsNotThere) {
  if (!stage::elevated()) GTEST_SKIP() << "not elevated";
  Scratch dir;
  fs::create_directories(Scratch::local(dir / "Orvix\\helper"));
  auto helper = dir.file("Orvix\\helper\\orvix-helper.exe", "MZ");
  Status err = lockedDown(helper, dir.path());
  EXPECT_TRUE(err.ok()) << err.error().text;
  EXPECT_TRUE(lockedDown(dir / "absent\\helper\\orvix-helper.exe", dir.path()).ok());
}

// The path handed in already lies in a staging folder, so this run counts as the copy: it shows
// the wizard, and it works with the installed helper rather than a staged one.
TEST(RunRemove, TheCopyRunsTheRemovalWizardAndIsDeletedAtRestart) {
  PendingRenames pending;
  Scratch tmp;
  auto folder = tmp / "orvix-setup-0123456789abcdef";
  fs::create_directory(Scratch::local(folder));
  auto copy = tmp.file("orvix-setup-0123456789abcdef\\orvix-node-uninstall.exe", "copy");
  std::string helper, title;
  auto err = runRemove(
      [&](orvix::Setup& s, const std::string& t, const std::string&) {
        helper = s.helper;
        title = t;
        return Status{Error{"the window failed"}};
      },
      copy, tmp.path());
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(title, "Remove Orvix Node");
  EXPECT_EQ(helper, "C:\\ProgramData\\Orvix\\helper\\orvix-helper.exe");
  // The file comes before its folder because Windows works through the list in order and can
  // delete only an empty folder. Both are queued although the wizard failed.
  EXPECT_EQ(pending.added(), (std::vector<std::wstring>{L"\\??\\" + wideOf(copy), L"",
                                                        L"\\??\\" + wideOf(folder), L""}));
}

// From folders whose names the ANSI code page cannot spell.
TEST(RunRemove, TheInstalledProgramStartsACopyOfItself) {
  Scratch dir, scratch;
  auto tmp = scratch / "Zoë Ærø 日本";
  fs::create_directory(Scratch::local(tmp));
  fs::create_directory(Scratch::local(dir / "Program Ørvix"));
  auto steps = dir.file("copy.steps", "args " + (dir / "args"));
  // Set before runRemove, because a started process takes its environment from the parent at its
  // start.
  test::Env env(test::Env::Vars{{"ORVIX_STAND_IN_STEPS", steps.c_str()}});
  auto self = dir.child("Program Ørvix\\orvix-node", {"", "exit 9"});
  auto err = runRemove(
      [](orvix::Setup&, const std::string&, const std::string&) {
        ADD_FAILURE() << "the installed program runs no wizard";
        return Status{};
      },
      self, tmp);
  ASSERT_TRUE(err.ok()) << err.error().text;
  for (int i = 0; i < 500 && Scratch::read(dir / "args").empty(); ++i) ::Sleep(10);
  EXPECT_EQ(Scratch::read(dir / "args"), "--uninstall|");
  // The staging folder is still there after the call, since the copy runs from it. It must hold
  // the one program and nothing else.
  auto staging = entries(tmp);
  ASSERT_EQ(staging.size(), 1u);
  EXPECT_TRUE(std::regex_match(staging[0], stagingName));
  EXPECT_EQ(entries(tmp + "\\" + staging[0]), std::vector<std::string>{"orvix-node-uninstall.exe"});
  EXPECT_EQ(Scratch::read(tmp + "\\" + staging[0] + "\\orvix-node-uninstall.exe"),
            Scratch::read(self));
}

TEST(HelperPayload, EmbedsTheHelperProgramUnchanged) {
  std::string file = test::payloadFile;
  ASSERT_FALSE(file.empty());
  auto want = Scratch::read(file);
  ASSERT_EQ(want.substr(0, 2), "MZ");
  auto got = helperPayload();
  // The sizes must agree first, as std::equal below reads the second range as far as the first one
  // goes.
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), bytesOf(want).begin()));
}

}  // namespace
}  // namespace orvix
