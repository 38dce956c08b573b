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

#include "base/log.h"
#include "os/os.h"
#include "shell/win32/shell_win32_runtime.h"

namespace orvix::shell {
namespace {

const char* const needed =
    "the Microsoft Edge WebView2 Runtime is needed; get it from "
    "https://developer.microsoft.com/microsoft-edge/webview2/";

// The browser process of a slow machine's first start can take a while.
constexpr DWORD startWait = 60'000;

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

// Per user and per program: an elevated wizard's browser cannot share the
// folder of the dashboard's, which runs without the rights.
Result<std::wstring> userDataFolder() {
  wchar_t* raw = nullptr;
  HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &raw);
  CoString local(raw);
  if (FAILED(hr)) return win::sysError("the local application data folder", static_cast<DWORD>(hr));
  std::wstring orvix = std::wstring(local.get()) + L"\\Orvix";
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
// the process: its objects live as long as the web views do.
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
  if (!pumpUntil(out->done, waited))
    return Error{"the Microsoft Edge WebView2 Runtime did not start within a minute"};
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
  auto handler = Callback<Handler>::make(
      [self = weak_from_this()](HRESULT hr, wv2::ICoreWebView2Environment* env) {
        if (auto runtime = self.lock()) runtime->renewed(hr, env);
        return S_OK;
      });
  HRESULT hr = start_(handler.Get());
  if (FAILED(hr)) renewed(hr, nullptr);
}

void Runtime::renewed(HRESULT hr, wv2::ICoreWebView2Environment* env) {
  renewing_ = false;
  auto waiting = std::exchange(waiting_, {});
  if (FAILED(hr) || !env) {
    log::print(startFailure(FAILED(hr) ? hr : E_POINTER).text);
    return;
  }
  env_ = env;
  for (auto& ready : waiting) ready(env);
}

Result<std::shared_ptr<Runtime>> findRuntime() {
  auto found = locate();
  if (!found) return Error{needed};
  auto data = userDataFolder();
  if (!data.ok()) return data.error();
  auto start = entry(*found, data.value());
  if (!start.ok()) return start.error();
  auto runtime = std::make_shared<Runtime>(std::move(start.value()));
  if (auto err = runtime->begin(startWait); !err.ok()) return err.error();
  return runtime;
}

}  // namespace orvix::shell
