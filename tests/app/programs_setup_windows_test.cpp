// orvix-node-setup.exe and orvix-node.exe --uninstall as a user starts them,
// with the stand-in web view runtime and a stand-in helper that prints
// progress lines: administrator rights (Wine's programs have them from the
// start), the staged helper, the wizard's window and page, a run posted as
// the page posts it and followed to its end, and the wizard's end.
#include <windows.h>
// After <windows.h>, whose types these take.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/assets.h"
#include "fixtures/places.h"
#include "fixtures/scratch.h"
#include "fixtures/stand_in_runtime.h"
#include "fixtures/wine_desktop.h"

namespace orvix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::askStandIn;
using test::eventually;
using test::Program;
using test::Scratch;

std::wstring wide(const std::string& s) {
  return Scratch::local(s).wstring();
}

// A path as a program started elsewhere takes it: whole, with its drive.
std::string whole(const std::string& path) {
  wchar_t buf[MAX_PATH * 2];
  DWORD n = ::GetFullPathNameW(wide(path).c_str(), MAX_PATH * 2, buf, nullptr);
  return fs::path(std::wstring(buf, n)).string();
}

// A top-level window of the class with exactly that title, once there.
HWND windowTitled(const wchar_t* windowClass, const wchar_t* title,
                  std::chrono::milliseconds limit = 30s) {
  HWND found = nullptr;
  eventually([&] { return (found = ::FindWindowW(windowClass, title)) != nullptr; }, limit);
  return found;
}

DWORD processOf(HWND window) {
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  return pid;
}

// The exit status of a process that is not this one's child, once it has
// ended within the limit; -1 if it still runs.
long endOf(DWORD pid, std::chrono::milliseconds limit = 30s) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return -2;
  DWORD code = STILL_ACTIVE;
  if (::WaitForSingleObject(process, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0)
    ::GetExitCodeProcess(process, &code);
  ::CloseHandle(process);
  return code == STILL_ACTIVE ? -1 : static_cast<long>(code);
}

bool elevated(DWORD pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  HANDLE token = nullptr;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (process && ::OpenProcessToken(process, TOKEN_QUERY, &token))
    ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  if (token) ::CloseHandle(token);
  if (process) ::CloseHandle(process);
  return elevation.TokenIsElevated != 0;
}

std::wstring imageOf(DWORD pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return L"";
  wchar_t path[MAX_PATH * 2] = {};
  DWORD n = MAX_PATH * 2;
  if (!::QueryFullProcessImageNameW(process, 0, path, &n)) n = 0;
  ::CloseHandle(process);
  return std::wstring(path, n);
}

// A request of the page, as its fetch makes it, through the wizard's web view.
json pageAsks(DWORD wizard, const std::string& method, const std::string& path,
              const std::string& body = "") {
  std::string command = "request " + method + " https://orvix.invalid" + path;
  if (!body.empty()) command += " " + test::hex(body);
  return askStandIn(wizard, command);
}

// The run's state as the page polls it, once done (or as it was at the limit).
json runOnceDone(DWORD wizard) {
  json state;
  eventually(
      [&] {
        json got = pageAsks(wizard, "GET", "/api/setup");
        if (got["status"] != 200) return false;
        state = json::parse(test::unhex(got["body"]));
        return state["done"] == true && state["running"] == false;
      },
      60s);
  return state;
}

// The folders in dir.
std::vector<fs::path> foldersIn(const std::string& dir) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(Scratch::local(dir)))
    if (e.is_directory()) found.push_back(e.path());
  return found;
}

// The helper's progress lines: two steps, each run and then done.
std::string progress(const std::string& first, const std::string& second) {
  auto step = [](int n, const std::string& what, const char* state) {
    return "out {\"step\":" + std::to_string(n) + ",\"of\":2,\"what\":\"" + what +
           "\",\"state\":\"" + state + "\"}\\n\n";
  };
  return step(1, first, "run") + "sleep 300\n" + step(1, first, "done") + step(2, second, "run") +
         "sleep 300\n" + step(2, second, "done");
}

using Vars = std::vector<std::pair<std::wstring, std::wstring>>;

// A user's folders of the test's own, its temporary folder among them.
Vars userVars(const Scratch& dir, const std::string& tmp, const std::string& steps) {
  return {{L"TEMP", wide(tmp)},
          {L"TMP", wide(tmp)},
          {L"AppData", wide(dir.path())},
          {L"LocalAppData", wide(dir.path())},
          {L"ORVIX_HELPER_SOCK", wide(dir / "none.sock")},
          {L"ORVIX_GUI_HIDDEN", L""},
          {L"ORVIX_STAND_IN_STEPS", wide(steps)}};
}

TEST(SetupProgram, InstallsThroughItsWizardAndStartsTheAppChosen) {
  ASSERT_FALSE(::FindWindowW(L"OrvixNodeApp", L"org.orvix.Node")) << "an app runs already";
  Scratch dir;
  std::string tmp = dir / "Temp";
  fs::create_directory(Scratch::local(tmp));
  // The helper ends by starting the desktop app when the user chose it, as
  // the real one does once it is installed.
  std::string steps = dir.file("helper.steps", "args " + (dir / "helper-args") + "\n" +
                                                   progress("Copy the node", "Start the node") +
                                                   "if 3 --gui=yes\nrun " + whole(ORVIX_NODE_EXE) +
                                                   "\n" + "out {\"code\":\"\"}\\n\n");

  // Wine gives the programs it starts an elevated token: the setup program
  // carries on in place, where Windows would start it again after the
  // consent prompt (the relaunch itself is tested in the core's tests).
  Program setup(ORVIX_NODE_SETUP_EXE, {}, userVars(dir, tmp, steps), dir / "stderr");
  HWND window = windowTitled(L"OrvixNodeWindow", L"Orvix Node Setup");
  ASSERT_TRUE(window) << Scratch::read(dir / "stderr");
  DWORD wizard = processOf(window);
  EXPECT_TRUE(elevated(wizard));
  EXPECT_EQ(fs::path(imageOf(wizard)).filename(), "orvix-node-setup.exe");

  // The helper staged in a locked folder of the temporary folder, byte for
  // byte the one the setup program carries.
  auto staged = foldersIn(tmp);
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_EQ(staged[0].filename().string().rfind("orvix-setup-", 0), 0u);
  EXPECT_EQ(Scratch::read((staged[0] / "orvix-helper.exe").string()), Scratch::read(test::standIn));

  json view;
  ASSERT_TRUE(eventually([&] {
    view = askStandIn(wizard, "state").value("view", json());
    return !view.is_null() && view["loads"] >= 1;
  })) << view.dump();
  EXPECT_EQ(view["page"]["status"], 200);
  EXPECT_EQ(test::unhex(view["page"]["body"]), assets().at("setup.html"));
  EXPECT_TRUE(view["visible"]);
  test::shot(window, "setup-wizard");

  json posted =
      pageAsks(wizard, "POST", "/api/setup/install", R"({"data":"","capacity":"","app":true})");
  EXPECT_EQ(posted["status"], 204) << test::unhex(posted.value("body", ""));
  json state = runOnceDone(wizard);
  EXPECT_EQ(state.value("error", ""), "") << state.dump();
  ASSERT_EQ(state["steps"].size(), 2u) << state.dump();
  EXPECT_EQ(state["steps"][0], json({{"what", "Copy the node"}, {"state", "done"}}));
  EXPECT_EQ(state["steps"][1], json({{"what", "Start the node"}, {"state", "done"}}));
  EXPECT_EQ(Scratch::read(dir / "helper-args"), "--install|--json|--gui=yes|");

  HWND app = windowTitled(L"OrvixNodeWindow", L"Orvix Node");
  ASSERT_TRUE(app) << "the app chosen did not start";
  DWORD appPid = processOf(app);
  EXPECT_TRUE(eventually([&] { return ::IsWindowVisible(app) != FALSE; }));
  std::this_thread::sleep_for(1s);  // drawn, for the picture
  test::shot(app, "setup-started-app");
  test::shot(window, "setup-wizard-done");

  // The page's last button ends the wizard, and the staged helper goes with it.
  json closed = pageAsks(wizard, "POST", "/api/setup/close");
  EXPECT_EQ(closed["status"], 204);
  EXPECT_EQ(endOf(wizard), 0);
  EXPECT_EQ(setup.exitCode(), 0) << Scratch::read(dir / "stderr");
  EXPECT_TRUE(foldersIn(tmp).empty());

  // The app quits as a log-out asks it to.
  HWND appOwn = ::FindWindowW(L"OrvixNodeApp", L"org.orvix.Node");
  ASSERT_TRUE(appOwn);
  ::PostMessageW(appOwn, WM_CLOSE, 0, 0);
  EXPECT_EQ(endOf(appPid), 0);
}

// The removal wizard runs the helper installed under ProgramData; the test
// puts a stand-in there for its time.
class InstalledHelper {
 public:
  InstalledHelper() {
    fs::create_directories(path_.parent_path());
    fs::copy_file(Scratch::local(test::standIn), path_, fs::copy_options::overwrite_existing);
  }
  ~InstalledHelper() {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  InstalledHelper(const InstalledHelper&) = delete;
  InstalledHelper& operator=(const InstalledHelper&) = delete;

 private:
  fs::path path_{L"C:\\ProgramData\\Orvix\\helper\\orvix-helper.exe"};
};

TEST(RemovalProgram, RemovesThroughItsWizardFromACopyOfItself) {
  Scratch dir;
  std::string tmp = dir / "Temp";
  fs::create_directory(Scratch::local(tmp));
  std::string steps = dir.file("helper.steps", "args " + (dir / "helper-args") + "\n" +
                                                   progress("Stop the node", "Remove the node"));
  InstalledHelper helper;

  Program removal(ORVIX_NODE_EXE, {"--uninstall"}, userVars(dir, tmp, steps), dir / "stderr");
  EXPECT_EQ(removal.exitCode(), 0) << Scratch::read(dir / "stderr");
  HWND window = windowTitled(L"OrvixNodeWindow", L"Remove Orvix Node");
  ASSERT_TRUE(window) << Scratch::read(dir / "stderr");
  DWORD wizard = processOf(window);
  // The wizard runs from a copy in a locked folder, so that the installed
  // program is not in use while the helper removes it.
  fs::path image = imageOf(wizard);
  EXPECT_EQ(image.filename(), "orvix-node-uninstall.exe");
  EXPECT_EQ(image.parent_path().parent_path(), Scratch::local(tmp));
  EXPECT_TRUE(elevated(wizard));

  json view;
  ASSERT_TRUE(eventually([&] {
    view = askStandIn(wizard, "state").value("view", json());
    return !view.is_null() && view["loads"] >= 1;
  })) << view.dump();
  EXPECT_EQ(view["page"]["status"], 200);
  EXPECT_EQ(test::unhex(view["page"]["body"]), assets().at("remove.html"));
  test::shot(window, "removal-wizard");

  json posted = pageAsks(wizard, "POST", "/api/setup/remove", R"({"cfgs":true,"data":false})");
  EXPECT_EQ(posted["status"], 204) << test::unhex(posted.value("body", ""));
  json state = runOnceDone(wizard);
  EXPECT_EQ(state.value("error", ""), "") << state.dump();
  ASSERT_EQ(state["steps"].size(), 2u) << state.dump();
  EXPECT_EQ(state["steps"][1], json({{"what", "Remove the node"}, {"state", "done"}}));
  EXPECT_EQ(Scratch::read(dir / "helper-args"), "--uninstall|--delete=cfgs|");
  test::shot(window, "removal-wizard-done");

  json closed = pageAsks(wizard, "POST", "/api/setup/close");
  EXPECT_EQ(closed["status"], 204);
  EXPECT_EQ(endOf(wizard), 0);
}

}  // namespace
}  // namespace orvix
