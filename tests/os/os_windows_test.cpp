/*
 * Exercises the Windows side of the os layer against the real system: registry, file identities,
 * sockets, environment and file replacement. Most tests make a scratch folder and compare what an
 * os call reports with what the Windows API or the disk shows. The autostart tests place an
 * OwnUser over the scratch folder before they touch the Run value, and it is destroyed before the
 * folder is. The replace tests add competing handles, threads and child processes.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include "core/self_replace.h"
#include "fixtures/places.h"
#include "fixtures/scratch.h"
#include "fixtures/user.h"
#include "os/os.h"
#include "os/process.h"

namespace orvix {
namespace {

namespace fs = std::filesystem;
using test::Scratch;

constexpr const wchar_t* runKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The Run value as the registry holds it: its type and its text.
std::pair<DWORD, std::wstring> runValue() {
  // RegGetValueW takes and returns the size in bytes, not characters. RRF_NOEXPAND keeps variables
  // such as %LOCALAPPDATA% as stored, and a missing value comes back as REG_NONE with empty text.
  wchar_t data[1024] = L"";
  DWORD type = 0, size = sizeof data;
  if (::RegGetValueW(HKEY_CURRENT_USER, runKey, L"Orvix Node", RRF_RT_ANY | RRF_NOEXPAND, &type,
                     data, &size) != ERROR_SUCCESS)
    return {REG_NONE, L""};
  return {type, data};
}

// The size is in bytes and, for text, includes the terminating null. A failed ASSERT here leaves
// only this helper, not the test that called it.
void putRunValue(DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, runKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(::RegSetValueExW(key, L"Orvix Node", 0, type, static_cast<const BYTE*>(data), size),
            ERROR_SUCCESS);
  ::RegCloseKey(key);
}

TEST(RunValue, IsWrittenReadBackAndDeleted) {
  Scratch home;
  test::OwnUser user(home.path());
  EXPECT_FALSE(os::autostart());

  struct Case {
    std::string path;
    std::wstring data;
  };
  // A blank or a letter outside ASCII puts the path in quotes, and a plain path stays bare. An
  // empty path is still written, as a pair of quotes.
  const Case written[] = {
      {"C:\\Program Files\\Orvix\\orvix-node.exe", L"\"C:\\Program Files\\Orvix\\orvix-node.exe\""},
      {"C:\\Orvix\\orvix-node.exe", L"C:\\Orvix\\orvix-node.exe"},
      {"C:\\Zoë Ünal\\orvix-node.exe", L"\"C:\\Zo\u00eb \u00dcnal\\orvix-node.exe\""},
      {"", L"\"\""},
  };
  for (const auto& c : written) {
    ASSERT_TRUE(os::setAutostart(true, c.path).ok()) << c.path;
    EXPECT_EQ(runValue(), std::make_pair(DWORD(REG_SZ), c.data)) << c.path;
    EXPECT_TRUE(os::autostart());
  }

  ASSERT_TRUE(os::setAutostart(false, "ignored").ok());
  EXPECT_EQ(runValue().first, DWORD(REG_NONE));
  EXPECT_FALSE(os::autostart());
  EXPECT_TRUE(os::setAutostart(false, "ignored").ok()) << "a missing value is no failure";
}

TEST(RunValue, CountsOnlyAsText) {
  Scratch home;
  test::OwnUser user(home.path());
  const wchar_t expand[] = L"%LOCALAPPDATA%\\Orvix\\orvix-node.exe";
  // An expandable string counts as autostart although os::setAutostart writes REG_SZ. The number
  // put over it next does not count, yet switching off must still delete it.
  putRunValue(REG_EXPAND_SZ, expand, sizeof expand);
  EXPECT_TRUE(os::autostart());
  DWORD number = 1;
  putRunValue(REG_DWORD, &number, sizeof number);
  EXPECT_FALSE(os::autostart());
  ASSERT_TRUE(os::setAutostart(false, "").ok());
  EXPECT_EQ(runValue().first, DWORD(REG_NONE));
}

// One file is moved around while self keeps the identity taken at the start. The answer of
// replaced depends on which file now bears the original name, not on its content.
TEST(FileIdentity, FollowsTheFileNotItsName) {
  Scratch dir;
  auto prog = dir.file("orvix-node.exe", "old");
  SelfFile self = identify(prog);
  ASSERT_TRUE(self.id);

  // Truncating writes into the existing file, so its identity stays while its content changes.
  std::ofstream(prog, std::ios::binary | std::ios::trunc) << "new content, same file";
  EXPECT_FALSE(replaced(self)) << "overwritten in place";

  // The empty file made here is only a target: the rename replaces it, and moved.exe then has the
  // identity of the first program.
  auto moved = dir.file("moved.exe", "");
  fs::rename(prog, moved);
  EXPECT_EQ(os::fileId(moved).value(), *self.id) << "a rename keeps the identity";
  dir.file("orvix-node.exe", "old");
  EXPECT_TRUE(replaced(self)) << "another file under the same name";

  // The second file has to leave the name first, or the rename that brings the first one back
  // would overwrite it.
  fs::rename(dir / "orvix-node.exe", dir / "third.exe");
  fs::rename(moved, prog);
  EXPECT_FALSE(replaced(self)) << "the first file back in place";

  fs::remove(prog);
  // With no file under the name there is no other identity to find, so a deleted program does not
  // count as replaced. Asking for the identity itself does fail, with the system's code.
  EXPECT_FALSE(replaced(self)) << "nothing there to compare with";
  auto gone = os::fileId(prog);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().sys, ERROR_FILE_NOT_FOUND);
}

TEST(FileIdentity, OfTheRunningProgram) {
  auto self = os::selfPath();
  ASSERT_TRUE(self.ok());
  EXPECT_TRUE(fs::equivalent(fs::path(self.value()),
                             fs::path(std::string(test::buildDir) + "/orvix-tests.exe")))
      << self.value();
  EXPECT_TRUE(os::fileId(self.value()).ok());
  EXPECT_FALSE(replaced());
}

TEST(DialFault, WordsWinsockAndFileErrors) {
  // Winsock codes and plain Windows codes come through the same function, so both kinds must map
  // to the same faults. Codes without a meaning of their own, zero included, end up as other.
  const std::pair<int, os::DialFault> cases[] = {
      {10061, os::DialFault::absent},  // WSAECONNREFUSED: no one listens
      {2, os::DialFault::absent},      // ERROR_FILE_NOT_FOUND: no socket file
      {3, os::DialFault::absent},      // ERROR_PATH_NOT_FOUND: not even its folder
      {10013, os::DialFault::denied},  // WSAEACCES: the socket file's access list
      {5, os::DialFault::denied},      // ERROR_ACCESS_DENIED
      {10060, os::DialFault::other},   // WSAETIMEDOUT
      {10054, os::DialFault::other},   // WSAECONNRESET
      {10047, os::DialFault::other},   // WSAEAFNOSUPPORT: a system without AF_UNIX
      {0, os::DialFault::other},
  };
  for (auto [code, fault] : cases) EXPECT_EQ(os::dialFault(code), fault) << code;
}

// Both ends of a loopback TCP connection: Wine has no AF_UNIX, and a kept
// connection ends the same way on either.
struct Connection {
  Connection() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    // The address keeps port 0, so bind picks a free port and getsockname reads it back for the
    // connect. Connecting before accept works on one thread because the listening socket completes
    // the connection from its backlog.
    SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof at;
    ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len);
    ours = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ::connect(ours, reinterpret_cast<sockaddr*>(&at), sizeof at);
    theirs = ::accept(listener, nullptr, nullptr);
    ::closesocket(listener);
  }
  ~Connection() {
    ::closesocket(ours);
    // A test may close the peer's end itself and leave INVALID_SOCKET here, so that the same
    // handle is not closed twice.
    if (theirs != INVALID_SOCKET) ::closesocket(theirs);
    ::WSACleanup();
  }
  // Whether ours reads as ended within a second: the peer's close takes a
  // moment to arrive.
  bool endedSoon() const {
    for (int i = 0; i < 100; ++i, ::Sleep(10))
      if (os::connectionEnded(ours)) return true;
    return false;
  }
  SOCKET ours = INVALID_SOCKET, theirs = INVALID_SOCKET;
};

TEST(ConnectionEnded, WhenThePeerClosesOrSpeaksUnasked) {
  {
    Connection c;
    ASSERT_NE(c.theirs, INVALID_SOCKET);
    EXPECT_FALSE(os::connectionEnded(c.ours)) << "a quiet, open connection";
    ::closesocket(std::exchange(c.theirs, INVALID_SOCKET));
    EXPECT_TRUE(c.endedSoon()) << "closed by the peer";
  }
  {
    // Unread data counts as an end too: a peer that speaks when nothing was asked leaves the
    // connection unfit for the next request.
    Connection c;
    ASSERT_NE(c.theirs, INVALID_SOCKET);
    ::send(c.theirs, "x", 1, 0);
    EXPECT_TRUE(c.endedSoon()) << "something to read between answers";
  }
}

TEST(Environment, IsReadAsUtf8AndLosesWhatIsUnset) {
  Scratch dir;
  // One variable is set through the wide call and one through the narrow call, so that both views
  // of the C runtime's environment must lose them below.
  ASSERT_EQ(::_wputenv_s(L"ORVIX_TEST_ZO\u00cb", L"\u00fc b=c"), 0);
  ASSERT_EQ(::_putenv_s("ORVIX_TEST_PLAIN", "1"), 0);
  auto env = os::environment();
  EXPECT_NE(std::find(env.begin(), env.end(), "ORVIX_TEST_ZO\u00cb=\u00fc b=c"), env.end());

  os::unsetEnv("ORVIX_TEST_ZO\u00cb");
  os::unsetEnv("ORVIX_TEST_PLAIN");
  // Unsetting a name that was never set must pass without harm.
  os::unsetEnv("ORVIX_TEST_NEVER_THERE");
  EXPECT_EQ(::_wgetenv(L"ORVIX_TEST_ZO\u00cb"), nullptr);
  EXPECT_EQ(std::getenv("ORVIX_TEST_PLAIN"), nullptr);
  for (const auto& e : os::environment()) EXPECT_FALSE(e.starts_with("ORVIX_TEST_")) << e;
  auto ex = process::run(dir.child("h", {"", "env -"}), {}, {});
  EXPECT_EQ(ex.out.find("ORVIX_TEST_"), std::string::npos) << "a child inherits it";
}

TEST(ConfigHome, IsAppData) {
  Scratch home;
  {
    test::OwnUser user(home.path());
    EXPECT_EQ(os::configHome(), home.path());
  }
  // The socket path is a fixed one and is asked for after the OwnUser has gone.
  EXPECT_EQ(os::defaultSocket(), "C:\\ProgramData\\Orvix\\api\\api.sock");
}

TEST(ReplaceFile, PutsTheNewTextInPlaceWhole) {
  Scratch dir;
  auto path = dir / "Zoë settings.json";
  ASSERT_TRUE(os::replaceFile(path, "first").ok());
  ASSERT_TRUE(os::replaceFile(path, "second").ok());
  EXPECT_EQ(Scratch::read(path), "second");
  EXPECT_FALSE(fs::exists(Scratch::local(path + ".tmp")));

  // The parent folder is not created on the way, so opening the temporary file fails. The error
  // names that file, and rfind with position 0 tests for this beginning only.
  auto err = os::replaceFile(dir / "absent\\x.json", "text");
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().sys, ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(err.error().text.rfind("open " + (dir / "absent\\x.json.tmp: "), 0), 0u)
      << err.error().text;
}

// A scanner or indexer that holds the file for a moment, without letting
// it be replaced, delays the replace; one that keeps holding it fails it,
// leaving the file as it was and no ".tmp".
TEST(ReplaceFile, WaitsForAReaderThatHoldsTheFileAMoment) {
  Scratch dir;
  auto path = dir / "settings.json";
  ASSERT_TRUE(os::replaceFile(path, "first").ok());
  // Sharing only for reading means that nobody may delete or rename over the file while this
  // handle is open.
  auto hold = [&] {
    return ::CreateFileW(Scratch::local(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  };

  HANDLE scanner = hold();
  ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
  // The handle closes after 400 ms on another thread while replaceFile is already at work, so
  // success here shows that it tries again after a refusal.
  std::thread letGo([scanner] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ::CloseHandle(scanner);
  });
  Status err = os::replaceFile(path, "second");
  letGo.join();
  EXPECT_TRUE(err.ok()) << err.error().text;
  EXPECT_EQ(Scratch::read(path), "second");

  HANDLE stuck = hold();
  ASSERT_NE(stuck, INVALID_HANDLE_VALUE);
  // The handle stays open for the whole call, so the retries must come to an end. The error then
  // names the rename, the step that failed.
  err = os::replaceFile(path, "third");
  ::CloseHandle(stuck);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().text.rfind("rename " + path + ".tmp: ", 0), 0u) << err.error().text;
  EXPECT_EQ(Scratch::read(path), "second");
  EXPECT_FALSE(fs::exists(Scratch::local(path + ".tmp")));
}

// Writers of one folder, in other processes and in this one at once, each
// get their turn: none finds the other's ".tmp" or rename in its way.
TEST(ReplaceFile, WritersTakeTurnsAcrossProcesses) {
  Scratch dir;
  auto path = dir / "settings.json";
  auto writer = dir.child("writer", {"", "replace 150 " + path});
  // The vector has its full size before the threads start, so the reference each thread writes
  // through stays valid. The results are read only after the joins.
  std::vector<process::Exit> exits(2);
  std::vector<std::thread> others;
  for (auto& ex : exits) others.emplace_back([&ex, writer] { ex = process::run(writer, {}, {}); });
  Status mine;
  // The loop stops at the first failure, which keeps that error for the message below.
  for (int i = 0; i < 150 && mine.ok(); ++i)
    mine = os::replaceFile(path, "here " + std::to_string(i));
  for (auto& t : others) t.join();
  EXPECT_TRUE(mine.ok()) << mine.error().text;
  for (auto& ex : exits) EXPECT_TRUE(ex.result.ok()) << ex.err;
  std::string last = Scratch::read(path);
  // All three writers count from 0 to 149, so whichever comes last leaves a text ending in 149.
  // Another ending would mean a lost or torn write.
  EXPECT_TRUE(last.ends_with(" 149")) << last;
  EXPECT_FALSE(fs::exists(Scratch::local(path + ".tmp")));
}

TEST(MakeFolder, MakesTheMissingParents) {
  Scratch dir;
  auto deep = dir / "a\\b\\c";
  ASSERT_TRUE(os::makeFolder(deep).ok());
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(os::makeFolder(deep).ok()) << "one that is there is fine";
  // A plain file cannot be a parent, so the call must fail instead of reporting the folder as
  // made.
  auto file = dir.file("plain", "");
  EXPECT_FALSE(os::makeFolder(file + "\\below").ok());
}

}  // namespace
}  // namespace orvix
