#include <windows.h>
// After <windows.h>, whose types these take.
#include <bcrypt.h>
#include <sddl.h>
#include <shellapi.h>

#include <filesystem>

#include "base/cmdline.h"
#include "os/stage.h"
#include "os/stage_windows.h"
#include "os/text_windows.h"

namespace orvix::stage {

const char* const helperName = "orvix-helper.exe";
const char* const copyName = "orvix-node-uninstall.exe";
const char* const installedHelper = "C:\\ProgramData\\Orvix\\helper\\orvix-helper.exe";
const char* const lockedAccess = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

bool elevated() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  win::Handle owned(token);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size))
    return false;
  return elevation.TokenIsElevated != 0;
}

Status relaunchFailure(DWORD code) {
  // The user said no to the consent prompt: nothing to report.
  if (code == ERROR_CANCELLED) return {};
  return Error{win::message(code), static_cast<int>(code)};
}

Status relaunch(const std::string& self, const std::vector<std::string>& args) {
  std::wstring params;
  for (const auto& a : args) params += (params.empty() ? L"" : L" ") + win::wide(quoteArg(a));
  std::wstring file = win::wide(self);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // This process ends right after: the start must be through before it does.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = params.empty() ? nullptr : params.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (::ShellExecuteExW(&info)) return {};
  return relaunchFailure(::GetLastError());
}

std::string tempDir() {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
  std::wstring dir(buf, n <= MAX_PATH ? n : 0);
  if (dir.size() > 3 && dir.back() == L'\\') dir.pop_back();
  return win::narrow(dir);
}

Status random(std::span<unsigned char> bytes) {
  NTSTATUS rc = ::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                  BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (rc < 0) return Error{"random: the system's random source failed", static_cast<int>(rc)};
  return {};
}

Status privateDir(const std::string& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(win::wide(lockedAccess).c_str(),
                                                              SDDL_REVISION_1, &sd, nullptr))
    return win::lastError("mkdir " + path);
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  BOOL made = ::CreateDirectoryW(win::wide(path).c_str(), &sa);
  DWORD code = ::GetLastError();
  ::LocalFree(sd);
  if (!made) return win::sysError("mkdir " + path, code);
  return {};
}

void discardCopy(const std::string& file) {
  // A running program file cannot go now; Windows takes it, and then its
  // folder, at the next restart.
  auto folder = std::filesystem::path(win::wide(file)).parent_path();
  ::MoveFileExW(win::wide(file).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  ::MoveFileExW(folder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

}  // namespace orvix::stage
