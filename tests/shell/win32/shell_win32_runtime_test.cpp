// Finding and starting the WebView2 runtime, against the stand-in runtime
// that the test prefix has registered as an installed one.
#include <windows.h>
// After <windows.h>, whose types these take.
#include <gtest/gtest.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fixtures/captured_log.h"
#include "fixtures/env.h"
#include "fixtures/scratch.h"
#include "fixtures/stand_in_runtime.h"
#include "os/process.h"
#include "os/stage.h"
#include "shell/win32/shell_win32_runtime.h"

// user32's, which no header of the compiler's declares: it names the
// desktop's shell window, once per session.
extern "C" BOOL WINAPI SetShellWindow(HWND window);

namespace orvix::shell {
namespace {

// A parameterised case's name in the test list.
template <class Case>
std::string named(const ::testing::TestParamInfo<Case>& c) {
  return c.param.name;
}

namespace fs = std::filesystem;
using test::askOwnStandIn;
using test::Env;
using test::Scratch;

const std::string needed =
    "the Microsoft Edge WebView2 Runtime is needed; get it from "
    "https://developer.microsoft.com/microsoft-edge/webview2/";

// A Windows path of the build's, which the build names the Unix way.
std::string windowsPath(const std::string& path) {
  wchar_t full[MAX_PATH];
  std::wstring w(path.begin(), path.end());
  DWORD n = ::GetFullPathNameW(w.c_str(), MAX_PATH, full, nullptr);
  return std::string(full, full + n);
}

std::string userData(const std::string& program) {
  return std::string(std::getenv("LOCALAPPDATA")) + "\\Orvix\\" + program + ".WebView2";
}

class FindRuntime : public ::testing::Test {
 protected:
  void SetUp() override { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  void TearDown() override { ::CoUninitialize(); }
};

TEST_F(FindRuntime, StartsTheInstalledRuntimeWithThisUsersDataOfThisProgram) {
  auto runtime = findRuntime();
  ASSERT_TRUE(runtime.ok()) << runtime.error().text;
  auto entries = askOwnStandIn("state")["entries"];
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["entry"], "internal");
  EXPECT_EQ(entries[0]["runtimeKind"], 0) << "an installed runtime";
  EXPECT_EQ(entries[0]["userDataFolder"], userData("orvix-tests"));
}

TEST_F(FindRuntime, TakesTheFixedVersionRuntimeAFolderOverrideNames) {
  std::string folder = windowsPath(ORVIX_STAND_IN_RUNTIME);
  Env env(Env::Vars{{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folder.c_str()}});
  auto runtime = findRuntime();
  ASSERT_TRUE(runtime.ok()) << runtime.error().text;
  auto entries = askOwnStandIn("state")["entries"];
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["runtimeKind"], 1) << "a fixed-version runtime";
}

// A cold machine's first start may fail where the next one succeeds.
TEST_F(FindRuntime, TriesOnceMoreWhenTheFirstStartFails) {
  Env env(Env::Vars{{"ORVIX_STAND_IN_REFUSE", "0x8007064E"}, {"ORVIX_STAND_IN_REFUSALS", "1"}});
  test::CapturedLog log;
  auto runtime = findRuntime();
  ASSERT_TRUE(runtime.ok()) << runtime.error().text;
  auto entries = askOwnStandIn("state")["entries"];
  EXPECT_EQ(entries.size(), 2u);
  std::string text = log.text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("the Microsoft Edge WebView2 Runtime did not start: "), std::string::npos)
      << text;
}

struct Failure {
  const char* name;
  const char* folder;  // the override: "empty" for a folder without a runtime
  const char* refuse;  // the HRESULT the stand-in's start fails with
  std::string text;
  size_t starts;  // of the runtime: 0 where none is found
};

void PrintTo(const Failure& f, std::ostream* out) {
  *out << f.name;
}

class FindRuntimeFails : public FindRuntime, public ::testing::WithParamInterface<Failure> {};

TEST_P(FindRuntimeFails, WithWordsForTheUser) {
  Scratch scratch;
  const Failure& f = GetParam();
  std::string folder = f.folder ? scratch.path() : std::string();
  Env env(Env::Vars{{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", f.folder ? folder.c_str() : nullptr},
                    {"ORVIX_STAND_IN_REFUSE", f.refuse}});
  auto runtime = findRuntime();
  ASSERT_FALSE(runtime.ok());
  EXPECT_EQ(runtime.error().text.substr(0, f.text.size()), f.text) << runtime.error().text;
  if (f.starts > 0) {
    EXPECT_EQ(askOwnStandIn("state")["entries"].size(), f.starts);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindRuntimeFails,
    ::testing::Values(Failure{"NoRuntimeWhereTheOverrideSays", "empty", nullptr, needed, 0},
                      Failure{"NoRuntimeAsTheRuntimeSays", nullptr, "0x80070002", needed, 1},
                      Failure{"ARuntimeThatDoesNotStartTwice", nullptr, "0x8007064E",
                              "the Microsoft Edge WebView2 Runtime did not start: ", 2}),
    named<Failure>);

TEST(FindRuntimeBesideALoader, StartsThroughTheLoaderWithTheUsersDataNotThePrograms) {
  Scratch scratch;
  fs::copy_file(ORVIX_RUNTIME_PROBE, Scratch::local(scratch / "probe.exe"));
  fs::copy_file(ORVIX_STAND_IN_DLL, Scratch::local(scratch / "WebView2Loader.dll"));
  auto exit = process::run(scratch / "probe.exe", {}, {});
  ASSERT_TRUE(exit.result.ok()) << exit.result.error().text << exit.err;
  std::string lines = exit.out;
  std::erase(lines, '\r');  // its standard output is in text mode
  ASSERT_EQ(lines.substr(0, 3), "ok\n") << lines;
  auto entries = nlohmann::json::parse(lines.substr(3))["entries"];
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["entry"], "loader");
  EXPECT_EQ(entries[0]["browserFolder"], "") << "the loader finds the runtime itself";
  EXPECT_EQ(entries[0]["userDataFolder"], userData("probe"));
}

// The local application data folder of the user whose token process has.
std::string localAppDataOf(HANDLE process) {
  HANDLE token = nullptr;
  ::OpenProcessToken(process, TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE, &token);
  wchar_t* raw = nullptr;
  ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, token, &raw);
  std::string folder = raw ? fs::path(raw).string() : std::string();
  ::CoTaskMemFree(raw);
  if (token) ::CloseHandle(token);
  return folder;
}

// An elevated wizard may run as another account than the desktop's user,
// whose browser cannot write that account's folders: it takes the folder of
// the desktop's user, as the shell's process has it. Under Wine every
// process is elevated and no shell window is set: this test's own window
// stands as the shell's, so the folder must come through this process's
// token, asked for without a failure (which would be logged).
TEST_F(FindRuntime, AnElevatedStartKeepsTheBrowsersDataInTheDesktopUsersFolder) {
  if (!stage::elevated()) GTEST_SKIP() << "not elevated";
  HWND shell = ::CreateWindowExW(0, L"STATIC", L"shell", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                 ::GetModuleHandleW(nullptr), nullptr);
  ASSERT_TRUE(shell);
  HWND before = ::GetShellWindow();
  bool set = !before && ::SetShellWindow(shell);
  if (!before) {
    ASSERT_TRUE(set) << "no shell window could be set";
  }
  DWORD pid = 0;
  ::GetWindowThreadProcessId(::GetShellWindow(), &pid);
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  std::string desktop = localAppDataOf(process);
  ::CloseHandle(process);
  ASSERT_FALSE(desktop.empty());

  test::CapturedLog log;
  auto runtime = findRuntime();
  ASSERT_TRUE(runtime.ok()) << runtime.error().text;
  auto entries = askOwnStandIn("state")["entries"];
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["userDataFolder"], desktop + "\\Orvix\\orvix-tests.WebView2");
  EXPECT_EQ(log.text(), "") << "the desktop user's token was not had";
  ::DestroyWindow(shell);
}

}  // namespace
}  // namespace orvix::shell
