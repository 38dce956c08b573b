#include <windows.h>
// After <windows.h>, whose types these take.
#include <shellapi.h>
#include <winsock2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>

#include "base/cmdline.h"
#include "os/file.h"
#include "os/os.h"
#include "os/text_windows.h"

namespace orvix::os {

namespace {

constexpr const wchar_t* runKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* runValue = L"Orvix Node";

// The registry calls return their error instead of setting the last one.
Status regError(const std::string& what, LSTATUS code) {
  if (code == ERROR_SUCCESS) return {};
  return win::sysError(what, static_cast<DWORD>(code));
}

class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (h) ::RegCloseKey(h);
  }
  HKEY h = nullptr;
};

bool isFolder(const std::wstring& path) {
  DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// Writers of files in one folder take turns, threads and processes alike,
// through a mutex named after the folder: without it two writers would
// collide on the one ".tmp" file (a sharing error) or on the rename.
class FolderTurn {
 public:
  explicit FolderTurn(const std::string& file) {
    mutex_ = win::Handle(::CreateMutexW(nullptr, FALSE, mutexName(file).c_str()));
    if (!mutex_) {
      err_ = win::lastError("the turn to write " + file);
      return;
    }
    // A writer that was killed holding it leaves at most a ".tmp", which
    // the next write makes anew.
    DWORD got = ::WaitForSingleObject(mutex_.get(), INFINITE);
    held_ = got == WAIT_OBJECT_0 || got == WAIT_ABANDONED;
    if (!held_) err_ = win::lastError("the turn to write " + file);
  }
  FolderTurn(const FolderTurn&) = delete;
  FolderTurn& operator=(const FolderTurn&) = delete;
  ~FolderTurn() {
    if (held_) ::ReleaseMutex(mutex_.get());
  }
  const Status& opened() const { return err_; }

 private:
  // The session's own name for the folder of file: the folder's full path
  // in one case (as the file system compares names), hashed to fit the
  // length a name may have and to keep out the backslash.
  static std::wstring mutexName(const std::string& file) {
    std::wstring path = win::wide(file);
    DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n > 0) {
      std::wstring full(n, L'\0');
      n = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
      if (n > 0 && n < full.size()) path = full.substr(0, n);
    }
    std::wstring folder = path.substr(0, path.find_last_of(L"\\/") + 1);
    ::CharUpperBuffW(folder.data(), static_cast<DWORD>(folder.size()));
    uint64_t hash = 0xcbf29ce484222325;  // FNV-1a
    for (wchar_t c : folder) {
      hash = (hash ^ static_cast<uint16_t>(c)) * 0x100000001b3;
    }
    wchar_t hex[17];
    ::swprintf(hex, 17, L"%016llx", static_cast<unsigned long long>(hash));
    return std::wstring(L"Local\\orvix-folder-") + hex;
  }

  win::Handle mutex_;
  bool held_ = false;
  Status err_;
};

}  // namespace

Result<FileId> fileId(const std::string& path) {
  // Attributes alone: the identity is there to read even for a running program.
  win::Handle h(::CreateFileW(win::wide(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return win::lastError("stat " + path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return win::lastError("stat " + path);
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

void loadSystemLibrariesOnly() {
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

Result<std::string> selfPath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return win::lastError("the program's own path");
    if (n < buf.size()) {
      buf.resize(n);
      return win::narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

Result<std::vector<std::string>> selfArgs() {
  int n = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (!argv) return win::lastError("the program's own arguments");
  // The first is the program itself.
  std::vector<std::string> args;
  for (int i = 1; i < n; ++i) args.push_back(win::narrow(argv[i]));
  ::LocalFree(argv);
  return args;
}

int64_t processId() {
  return ::GetCurrentProcessId();
}

void waitProcess(int64_t id, std::chrono::milliseconds limit) {
  if (id <= 0 || id > UINT32_MAX) return;
  win::Handle h(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id)));
  if (!h) return;
  auto ms = std::clamp<int64_t>(limit.count(), 0, INFINITE - 1);
  ::WaitForSingleObject(h.get(), static_cast<DWORD>(ms));
}

std::vector<std::string> environment() {
  std::vector<std::string> env;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (!block) return env;
  for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) env.push_back(win::narrow(e));
  ::FreeEnvironmentStringsW(block);
  return env;
}

void unsetEnv(const std::string& name) {
  std::wstring w = win::wide(name);
  // The C library keeps copies of its own (getenv reads them); children
  // inherit the system's block. Both lose the name.
  ::_wputenv_s(w.c_str(), L"");
  ::SetEnvironmentVariableW(w.c_str(), nullptr);
}

std::filesystem::path filePath(const std::string& path) {
  return std::filesystem::path(win::wide(path));
}

std::string pathText(const std::filesystem::path& path) {
  return win::narrow(path.native());
}

std::string configHome() {
  const wchar_t* appData = ::_wgetenv(L"AppData");
  return appData ? win::narrow(appData) : std::string();
}

std::string appDataFolder() {
  const wchar_t* local = ::_wgetenv(L"LOCALAPPDATA");
  return local && local[0] ? win::narrow(local) + "\\Orvix" : std::string();
}

std::string defaultSocket() {
  return "C:\\ProgramData\\Orvix\\api\\api.sock";
}

DialFault dialFault(int sysError) {
  switch (sysError) {
    case WSAEACCES:
    case ERROR_ACCESS_DENIED:
      return DialFault::denied;
    case WSAECONNREFUSED:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return DialFault::absent;
    default:
      return DialFault::other;
  }
}

bool connectionEnded(Socket sock) {
  // A peer's close comes as POLLHUP, a broken connection as POLLERR, asked
  // for or not.
  WSAPOLLFD p{static_cast<SOCKET>(sock), POLLRDNORM, 0};
  return ::WSAPoll(&p, 1, 0) != 0;
}

Status makeFolder(const std::string& dir) {
  std::wstring w = win::wide(dir);
  if (isFolder(w)) return {};
  auto parent = filePath(dir).parent_path();
  if (!parent.empty() && parent.native() != w) {
    if (auto err = makeFolder(pathText(parent)); !err.ok()) return err;
  }
  // The profile's own access list applies, as for everything else in it.
  if (!::CreateDirectoryW(w.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return win::lastError("mkdir " + dir);
  return {};
}

namespace {

// Antivirus and the search indexer open a file that has just changed, often
// without letting it be replaced meanwhile; they let go within moments.
constexpr int moveTries = 10;
constexpr DWORD movePause = 100;

bool heldByAnother(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED ||
         code == ERROR_LOCK_VIOLATION;
}

// Renames from over to, trying again over about a second while another
// process holds to.
Status moveOver(const std::string& from, const std::string& to) {
  for (int tried = 1;; ++tried) {
    if (::MoveFileExW(win::wide(from).c_str(), win::wide(to).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return {};
    DWORD code = ::GetLastError();
    if (tried == moveTries || !heldByAnother(code)) return win::sysError("rename " + from, code);
    ::Sleep(movePause);
  }
}

}  // namespace

Status replaceFile(const std::string& path, const std::string& text) {
  FolderTurn turn(path);
  if (!turn.opened().ok()) return turn.opened();
  std::string tmp = path + ".tmp";
  Status err = writeFlushed(tmp, text);
  if (err.ok()) err = moveOver(tmp, path);
  if (!err.ok()) ::DeleteFileW(win::wide(tmp).c_str());
  return err;
}

bool autostart() {
  Key key;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, runKey, 0, KEY_QUERY_VALUE, &key.h) != ERROR_SUCCESS)
    return false;
  DWORD type = 0;
  if (::RegQueryValueExW(key.h, runValue, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS)
    return false;
  return type == REG_SZ || type == REG_EXPAND_SZ;
}

Status setAutostart(bool on, const std::string& path) {
  Key key;
  if (auto err =
          regError("open the Run key", ::RegCreateKeyExW(HKEY_CURRENT_USER, runKey, 0, nullptr, 0,
                                                         KEY_SET_VALUE, nullptr, &key.h, nullptr));
      !err.ok())
    return err;
  if (!on) {
    LSTATUS rc = ::RegDeleteValueW(key.h, runValue);
    return rc == ERROR_FILE_NOT_FOUND ? Status() : regError("delete the Run value", rc);
  }
  std::wstring data = win::wide(quoteArg(path));
  auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
  return regError("set the Run value",
                  ::RegSetValueExW(key.h, runValue, 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(data.c_str()), bytes));
}

}  // namespace orvix::os
