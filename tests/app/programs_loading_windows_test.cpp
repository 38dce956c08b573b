// What the programs load from their own folder: nothing. A DLL outside
// Windows' known list, imported or loaded by name, is looked for beside the
// program first, and a downloads folder may hold anything beside the setup
// program. Planted DLLs there, preferred to Wine's own as Windows prefers a
// file beside the program, leave a mark when loaded; none may be.
#include <windows.h>
// After <windows.h>, whose types these take.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/scratch.h"
#include "fixtures/wine_desktop.h"

namespace orvix {
namespace {

namespace fs = std::filesystem;
using test::Program;
using test::Scratch;
using test::windowOf;

// The names that each program's imports or loads could reach outside the
// known list: bcrypt.dll (random numbers), and what the window, the web
// view's loader and libcurl load by name. Not version.dll: Wine's own
// user32 imports it, and Wine's loader looks beside the program for the
// imports of its system DLLs too, before main (Windows takes a known DLL's
// imports from the system's folder).
const char* const planted[] = {"bcrypt",  "iphlpapi",  "uxtheme", "dwmapi", "userenv",
                               "propsys", "cryptbase", "winmm",   "secur32"};

std::wstring wide(const std::string& s) {
  return Scratch::local(s).wstring();
}

// Wine's loader takes a DLL beside a program over its own only when told to,
// as Windows' search order does for a DLL outside the known list: per
// program name, in the registry (the environment's WINEDLLOVERRIDES reaches
// only what a Unix process starts).
const wchar_t* const overrides = L"Software\\Wine\\AppDefaults\\orvix-download.exe\\DllOverrides";

// A folder as a download leaves it: the program beside planted DLLs.
struct Downloads {
  explicit Downloads(const std::string& program) {
    fs::copy_file(Scratch::local(program), Scratch::local(exe()));
    for (const char* name : planted) {
      fs::copy_file(Scratch::local(ORVIX_PLANTED_DLL),
                    Scratch::local(dir / (std::string(name) + ".dll")));
      const wchar_t native[] = L"native,builtin";
      ::RegSetKeyValueW(HKEY_CURRENT_USER, overrides, wide(name).c_str(), REG_SZ, native,
                        sizeof native);
    }
  }
  ~Downloads() { ::RegDeleteTreeW(HKEY_CURRENT_USER, overrides); }
  std::string exe() const { return dir / "orvix-download.exe"; }
  // The planted DLLs that were loaded.
  std::vector<std::string> loaded() const {
    std::vector<std::string> found;
    for (const char* name : planted)
      if (fs::exists(Scratch::local(dir / (std::string(name) + ".dll.loaded"))))
        found.push_back(name);
    return found;
  }
  std::vector<std::pair<std::wstring, std::wstring>> vars() const {
    return {{L"AppData", wide(dir.path())},
            {L"LocalAppData", wide(dir.path())},
            {L"TMP", wide(dir.path())},
            {L"TEMP", wide(dir.path())},
            {L"ORVIX_HELPER_SOCK", wide(dir / "none.sock")}};
  }
  Scratch dir;
};

// The test sees a planted DLL when the loader takes it: a program that
// imports bcrypt.dll loads the one beside it.
TEST(Loading, APlantedDllThatIsImportedLeavesItsMark) {
  Downloads d(ORVIX_BCRYPT_IMPORTER);
  Program importer(d.exe(), {}, d.vars(), d.dir / "stderr");
  importer.exitCode();
  EXPECT_EQ(d.loaded(), std::vector<std::string>{"bcrypt"});
}

TEST(Loading, TheDashboardLoadsNoDllFromItsFolder) {
  Downloads d(ORVIX_NODE_EXE);
  Program app(d.exe(), {}, d.vars(), d.dir / "stderr");
  // Its window comes once the runtime has started and the tray is in: by
  // then everything of its start has loaded.
  ASSERT_TRUE(windowOf(app.pid(), L"OrvixNodeWindow")) << Scratch::read(d.dir / "stderr");
  EXPECT_EQ(d.loaded(), std::vector<std::string>{});
}

TEST(Loading, TheSetupLoadsNoDllFromItsFolderNorDoesItsElevatedStart) {
  Downloads d(ORVIX_NODE_SETUP_EXE);
  Program setup(d.exe(), {}, d.vars(), d.dir / "stderr");
  // The elevated start, the same file in the same folder, shows the
  // wizard once it has drawn random bytes for its staging folder.
  HWND wizard = nullptr;
  test::eventually(
      [&] { return (wizard = ::FindWindowW(nullptr, L"Orvix Node Setup")) != nullptr; },
      std::chrono::seconds(30));
  ASSERT_TRUE(wizard) << Scratch::read(d.dir / "stderr");
  EXPECT_EQ(d.loaded(), std::vector<std::string>{});
  DWORD pid = 0;
  ::GetWindowThreadProcessId(wizard, &pid);
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  ASSERT_TRUE(process);
  ::TerminateProcess(process, 0);
  ::WaitForSingleObject(process, 10'000);
  ::CloseHandle(process);
}

}  // namespace
}  // namespace orvix
