// Finding the WebView2 runtime and starting it, as Microsoft's loader does:
// its WebView2Loader.dll beside the program when the program carries one,
// else the runtime that Windows has installed, found through the registry
// and entered through its EmbeddedBrowserWebView.dll.
#include <windows.h>
// After <windows.h>, whose types these take.
#include <knownfolders.h>
#include <shlobj.h>

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "base/backoff.h"
#include "base/log.h"
#include "os/os.h"
#include "os/stage.h"
#include "shell/win32/shell_win32_runtime.h"

namespace orvix::shell {

const char* const runtimeDownload = "https://developer.microsoft.com/microsoft-edge/webview2/";
const char* const runtimeNeeded =
    "the Microsoft Edge WebView2 Runtime is needed; get it from "
    "https://developer.microsoft.com/microsoft-edge/webview2/";

namespace {

const char* const needed = runtimeNeeded;

// The browser process of a slow machine's first start can take a while.
constexpr DWORD startWait = 60'000;
const char* const timedOut = "the Microsoft Edge WebView2 Runtime did not start within a minute";

// A browser that ended is started anew this many times, this long apart: a
// machine busy enough to end it may fail the next start too. After them the
// starts go on at a slower pace, so that a window is never left blank for
// good (a runtime being updated, say, comes back).
constexpr int renewTries = 4;
constexpr UINT renewPause = 2'000;
Backoff slowRenewals() {
  using namespace std::chrono_literals;
  return Backoff({10s, 60s, 10min}, 0ms);
}

// The runtime's own window's messages.
constexpr UINT laterMessage = WM_APP;
constexpr UINT_PTR renewTimer = 1;

// The runtime's release channels, most stable first, as Microsoft's loader
// searches them.
const wchar_t* const channels[] = {
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",  // the WebView2 Runtime
    L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",  // Beta
    L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",  // Dev
    L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",  // Canary
    L"{BE59E8FD-089A-411B-A3B0-051D9E417818}",  // Internal
};

// The first runtime that has every interface the program calls.
constexpr std::array<unsigned, 4> oldestVersion{86, 0, 616, 0};

// The runtime's DLL for a program of this architecture, below its folder.
const wchar_t* const runtimeDll = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

struct KeyClose {
  void operator()(HKEY key) const { ::RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyClose>;

bool exists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The program's folder and its name without ".exe"; empty when unknown.
std::wstring programFolder() {
  auto self = os::selfPath();
  std::wstring path = self.ok() ? win::wide(self.value()) : std::wstring();
  size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring programStem() {
  auto self = os::selfPath();
  std::wstring path = self.ok() ? win::wide(self.value()) : std::wstring();
  std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
  name = name.substr(0, name.rfind(L'.'));
  return name.empty() ? L"orvix-node" : name;
}

std::wstring environmentValue(const wchar_t* name) {
  DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  n = ::GetEnvironmentVariableW(name, value.data(), n);
  value.resize(n);
  return value;
}

// The shell's process (Explorer), which runs as the desktop's user: its
// desktop window's, else its taskbar's; 0 without a shell.
DWORD shellProcess() {
  HWND shell = ::GetShellWindow();
  if (!shell) shell = ::FindWindowW(L"Shell_TrayWnd", nullptr);
  DWORD pid = 0;
  if (shell) ::GetWindowThreadProcessId(shell, &pid);
  return pid;
}

// The token of the desktop's user, as whom the runtime starts its browser
// processes, also for an elevated program; none without a shell, and an
// error when the shell's token cannot be had.
Result<win::Handle> desktopUser() {
  DWORD pid = shellProcess();
  if (!pid) return win::Handle();
  win::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  HANDLE token = nullptr;
  if (!process ||
      !::OpenProcessToken(process.get(), TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE, &token))
    return win::lastError("the desktop user's folders");
  return win::Handle(token);
}

// The local application data folder of the desktop's user. An elevated
// program may run under another account (a standard user who typed an
// administrator's name and password), whose folder the browser, started as
// the desktop's user, cannot write; the desktop user's own folder both can.
// Without a shell there is no desktop user to follow.
Result<std::wstring> localAppData() {
  win::Handle user;
  if (stage::elevated()) {
    auto desktop = desktopUser();
    if (desktop.ok())
      user = std::move(desktop.value());
    else
      log::print(desktop.error().text + "; the web view keeps its data in this account's");
  }
  wchar_t* raw = nullptr;
  HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, user.get(), &raw);
  CoString local(raw);
  if (FAILED(hr)) return win::sysError("the local application data folder", static_cast<DWORD>(hr));
  return std::wstring(local.get());
}

// Per user and per program: an elevated wizard's browser cannot share the
// folder of the dashboard's, which runs without the rights.
Result<std::wstring> userDataFolder() {
  auto local = localAppData();
  if (!local.ok()) return local.error();
  std::wstring orvix = local.value() + L"\\Orvix";
  if (!::CreateDirectoryW(orvix.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return win::lastError("mkdir " + win::narrow(orvix));
  return orvix + L"\\" + programStem() + L".WebView2";
}

// The four numbers at the end of a runtime's folder ("...\131.0.2903.146").
std::optional<std::array<unsigned, 4>> folderVersion(const std::wstring& folder) {
  std::wstring name = folder.substr(folder.find_last_of(L'\\') + 1);
  std::array<unsigned, 4> v{};
  wchar_t rest = 0;
  if (std::swscanf(name.c_str(), L"%u.%u.%u.%u%lc", &v[0], &v[1], &v[2], &v[3], &rest) != 4)
    return std::nullopt;
  return v;
}

// The installed runtime's folder for one channel in one hive, when it is
// there and new enough. Its key is in the 32-bit view of the registry,
// where the runtime's 32-bit updater writes it.
std::wstring installedFolder(HKEY hive, const wchar_t* channel) {
  std::wstring path = std::wstring(L"Software\\Microsoft\\EdgeUpdate\\ClientState\\") + channel;
  HKEY raw = nullptr;
  if (::RegOpenKeyExW(hive, path.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &raw) != ERROR_SUCCESS)
    return {};
  Key key(raw);
  DWORD bytes = 0;
  if (::RegGetValueW(key.get(), nullptr, L"EBWebView", RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
      ERROR_SUCCESS)
    return {};
  std::wstring folder(bytes / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(key.get(), nullptr, L"EBWebView", RRF_RT_REG_SZ, nullptr, folder.data(),
                     &bytes) != ERROR_SUCCESS)
    return {};
  folder.resize(folder.find(L'\0'));
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  auto version = folderVersion(folder);
  if (!version || *version < oldestVersion || !exists(folder + runtimeDll)) return {};
  return folder;
}

// What findRuntime found: the loader beside the program, or a runtime's
// folder and how it came there.
struct Found {
  std::wstring loader;
  std::wstring folder;
  wv2::RuntimeKind kind = wv2::RuntimeKind::evergreen;
};

// A fixed-version runtime folder may be given relative to the program's.
std::wstring absoluteFolder(const std::wstring& folder) {
  bool absolute = folder.size() > 1 && (folder[1] == L':' || folder.starts_with(L"\\\\"));
  return absolute ? folder : programFolder() + L"\\" + folder;
}

std::optional<Found> locate() {
  std::wstring program = programFolder();
  std::wstring loader = program + L"\\WebView2Loader.dll";
  if (!program.empty() && exists(loader)) return Found{loader, {}, {}};
  // The override that Microsoft's loader honours: a fixed-version runtime,
  // and nothing else, where an administrator or a test puts one.
  std::wstring fixed = environmentValue(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
  if (!fixed.empty()) {
    fixed = absoluteFolder(fixed);
    if (!exists(fixed + runtimeDll)) return std::nullopt;
    return Found{{}, fixed, wv2::RuntimeKind::fixedVersion};
  }
  for (const wchar_t* channel : channels) {
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      std::wstring folder = installedFolder(hive, channel);
      if (!folder.empty()) return Found{{}, folder, wv2::RuntimeKind::evergreen};
    }
  }
  return std::nullopt;
}

Error startFailure(HRESULT hr) {
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return Error{needed, static_cast<int>(hr)};
  return win::sysError("the Microsoft Edge WebView2 Runtime did not start", static_cast<DWORD>(hr));
}

// A function that module exports, of the type its maker gives it.
template <class Fn>
Fn exported(HMODULE module, const char* name) {
  // By way of the generic function type, which converts to any other.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

// The entry point of what was found. The DLL stays loaded for the life of
// the process: its objects live as long as the web views do, and a newer
// version found later is loaded beside it.
Result<Runtime::Start> entry(const Found& found, const std::wstring& data) {
  const std::wstring& dll = found.loader.empty() ? found.folder + runtimeDll : found.loader;
  HMODULE module = ::LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) return win::lastError("the Microsoft Edge WebView2 Runtime did not start");
  if (!found.loader.empty()) {
    auto create = exported<wv2::CreateEnvironmentWithOptions>(
        module, "CreateCoreWebView2EnvironmentWithOptions");
    if (!create) return win::lastError("WebView2Loader.dll");
    return Runtime::Start([create, data](Runtime::Handler* done) {
      return create(nullptr, data.c_str(), nullptr, done);
    });
  }
  auto create = exported<wv2::CreateEnvironmentInternal>(
      module, "CreateWebViewEnvironmentWithOptionsInternal");
  if (!create) return win::lastError("the Microsoft Edge WebView2 Runtime did not start");
  return Runtime::Start([create, kind = found.kind, data](Runtime::Handler* done) {
    return create(true, kind, data.c_str(), nullptr, done);
  });
}

// Each start finds the runtime anew and enters the version it finds. The
// Evergreen runtime updates itself while the app runs for months, and the
// old version's folder is deleted soon after: a browser started later from
// the version found at first would not start at all.
Runtime::Start enteredAnew(const std::wstring& data) {
  return [data](Runtime::Handler* done) -> HRESULT {
    auto found = locate();
    if (!found) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    auto start = entry(*found, data);
    if (!start.ok())
      return start.error().sys ? HRESULT_FROM_WIN32(static_cast<DWORD>(start.error().sys)) : E_FAIL;
    return start.value()(done);
  };
}

// Dispatches the thread's messages until done is set or waited has passed;
// false on the time-out or the loop's end (whose WM_QUIT is put back).
bool pumpUntil(const bool& done, DWORD waited) {
  ULONGLONG end = ::GetTickCount64() + waited;
  while (!done) {
    MSG msg;
    while (!done && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        ::PostQuitMessage(static_cast<int>(msg.wParam));
        return false;
      }
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    ULONGLONG now = ::GetTickCount64();
    if (done) break;
    if (now >= end) return false;
    ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(end - now), QS_ALLINPUT,
                                  MWMO_INPUTAVAILABLE);
  }
  return true;
}

}  // namespace

Runtime::Runtime(Start start) : start_(std::move(start)), slow_(slowRenewals()) {
  WNDCLASSW c{};
  c.lpfnWndProc = proc;
  c.hInstance = ::GetModuleHandleW(nullptr);
  c.lpszClassName = L"OrvixNodeRuntime";
  ::RegisterClassW(&c);
  window_ = ::CreateWindowExW(0, c.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              c.hInstance, nullptr);
  if (window_) ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Runtime::~Runtime() {
  if (window_) ::DestroyWindow(window_);
}

LRESULT CALLBACK Runtime::proc(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<Runtime*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self && msg == laterMessage) {
    for (auto& work : std::exchange(self->later_, {})) work();
    return 0;
  }
  if (self && msg == WM_TIMER && wp == renewTimer) {
    ::KillTimer(window, renewTimer);
    self->renew();
    return 0;
  }
  return ::DefWindowProcW(window, msg, wp, lp);
}

void Runtime::later(std::function<void()> work) {
  later_.push_back(std::move(work));
  if (later_.size() == 1 && !::PostMessageW(window_, laterMessage, 0, 0)) {
    log::print(win::lastError("the web view: a task for later").text);
    later_.clear();
  }
}

Status Runtime::begin(DWORD waited) {
  struct Outcome {
    bool done = false;
    HRESULT hr = E_FAIL;
    ComPtr<wv2::ICoreWebView2Environment> env;
  };
  auto out = std::make_shared<Outcome>();
  auto handler = Callback<Handler>::make([out](HRESULT hr, wv2::ICoreWebView2Environment* env) {
    out->hr = hr;
    out->env = env;
    out->done = true;
    return S_OK;
  });
  HRESULT hr = start_(handler.Get());
  if (FAILED(hr)) return startFailure(hr);
  if (!pumpUntil(out->done, waited)) return Error{timedOut};
  if (FAILED(out->hr)) return startFailure(out->hr);
  if (!out->env) return startFailure(E_POINTER);
  env_ = out->env;
  return {};
}

void Runtime::environment(wv2::ICoreWebView2Environment* lost, Ready ready) {
  if (env_ && env_.Get() != lost) return ready(env_.Get());
  waiting_.push_back(std::move(ready));
  if (std::exchange(renewing_, true)) return;
  env_.Reset();
  tries_ = 0;
  slow_ = slowRenewals();
  renew();
}

void Runtime::renew() {
  ++tries_;
  auto handler = Callback<Handler>::make(
      [self = weak_from_this()](HRESULT hr, wv2::ICoreWebView2Environment* env) {
        if (auto runtime = self.lock()) runtime->renewed(hr, env);
        return S_OK;
      });
  HRESULT hr = start_(handler.Get());
  if (FAILED(hr)) renewed(hr, nullptr);
}

void Runtime::renewed(HRESULT hr, wv2::ICoreWebView2Environment* env) {
  if (FAILED(hr) || !env) {
    std::string line = "the web view's browser, started anew (" + std::to_string(tries_);
    if (tries_ <= renewTries) line += " of " + std::to_string(renewTries);
    line += "): " + startFailure(FAILED(hr) ? hr : E_POINTER).text;
    UINT pause = renewPause;
    if (tries_ >= renewTries) {
      pause = static_cast<UINT>(slow_.failed(std::chrono::steady_clock::now()).count());
      line += "; trying again in " + std::to_string(pause / 1000) + " s";
    }
    log::print(line);
    if (::SetTimer(window_, renewTimer, pause, nullptr)) return;
    renewing_ = false;
    waiting_.clear();
    return;
  }
  renewing_ = false;
  env_ = env;
  for (auto& ready : std::exchange(waiting_, {})) ready(env);
}

Result<std::shared_ptr<Runtime>> findRuntime() {
  auto found = locate();
  if (!found) return Error{needed};
  auto data = userDataFolder();
  if (!data.ok()) return data.error();
  // Entered once here for the words of a runtime that cannot be entered.
  if (auto start = entry(*found, data.value()); !start.ok()) return start.error();
  auto runtime = std::make_shared<Runtime>(enteredAnew(data.value()));
  // A first start on a cold machine may fail where the next succeeds, as
  // Microsoft's loader knows: one more try, unless the first used up its
  // whole wait or found no runtime at all.
  auto err = runtime->begin(startWait);
  if (!err.ok() && err.error().text != timedOut && err.error().text != needed) {
    log::print(err.error().text + "; trying once more");
    err = runtime->begin(startWait);
  }
  if (!err.ok()) return err.error();
  return runtime;
}

}  // namespace orvix::shell
