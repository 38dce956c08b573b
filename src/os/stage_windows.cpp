#include <windows.h>
// After <windows.h>, whose types these take.
#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>
#include <shellapi.h>

#include <filesystem>
#include <vector>

#include "base/cmdline.h"
#include "os/stage.h"
#include "os/stage_windows.h"
#include "os/text_windows.h"

namespace orvix::stage {

const char* const helperName = "orvix-helper.exe";
const char* const copyName = "orvix-node-uninstall.exe";
const char* const installedHelper = "C:\\ProgramData\\Orvix\\helper\\orvix-helper.exe";
const char* const helperRoot = "C:\\ProgramData";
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

namespace {

// The account this process runs as; empty when it cannot be read.
std::vector<unsigned char> selfUser() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  win::Handle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, user.data(), size, &size)) return {};
  return user;
}

// The accounts that may own and change what an elevated start runs: the
// system, the administrators, TrustedInstaller, which owns Windows' own
// files, and the administrator this elevated process runs as (the owner of
// what it makes; under Wine, of every file). Another user, standard or not,
// is none of them.
bool administrative(PSID sid) {
  for (WELL_KNOWN_SID_TYPE admin : {WinLocalSystemSid, WinBuiltinAdministratorsSid}) {
    if (::IsWellKnownSid(sid, admin)) return true;
  }
  static const std::vector<unsigned char> self = selfUser();
  if (!self.empty() && ::EqualSid(sid, reinterpret_cast<const TOKEN_USER*>(self.data())->User.Sid))
    return true;
  PSID installer = nullptr;
  if (!::ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
                                &installer))
    return false;
  bool same = ::EqualSid(sid, installer);
  ::LocalFree(installer);
  return same;
}

// An account as people read it: its name where the system knows it, and its SID.
std::string accountOf(PSID sid) {
  std::string text;
  wchar_t* raw = nullptr;
  if (::ConvertSidToStringSidW(sid, &raw)) {
    text = win::narrow(raw);
    ::LocalFree(raw);
  }
  wchar_t name[256], domain[256];
  DWORD nameSize = 256, domainSize = 256;
  SID_NAME_USE use;
  if (::LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
    text = win::narrow(domain[0] ? std::wstring(domain) + L"\\" + name : name) + " (" + text + ")";
  return text;
}

// What changes a file or folder, or what it holds: its content, the files
// and folders in it, its access list and owner, and its deletion.
constexpr ACCESS_MASK changing = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE |
                                 WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

}  // namespace

Status adminOnly(const std::string& path, void* descriptor) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || !owner)
    return Error{path + " has no owner"};
  if (!administrative(owner)) return Error{path + " is owned by " + accountOf(owner)};
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted))
    return win::lastError(path);
  // No access list at all lets everyone do anything.
  if (!present || !dacl) return Error{path + " can be changed by everyone"};
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    if (!::GetAce(dacl, i, reinterpret_cast<void**>(&ace))) return win::lastError(path);
    // An entry only passed on to what is made inside grants nothing here.
    if (ace->AceFlags & INHERIT_ONLY_ACE) continue;
    if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE && ace->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
      continue;
    auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
    PSID who = &allowed->SidStart;
    // The owner's own rights belong to the owner, an administrator by now.
    if (!(allowed->Mask & changing) || administrative(who) ||
        ::IsWellKnownSid(who, WinCreatorOwnerRightsSid))
      continue;
    return Error{path + " can be changed by " + accountOf(who)};
  }
  return {};
}

Status adminOnly(const std::string& path) {
  std::wstring wide = win::wide(path);
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return win::lastError(path);
  // A link or junction leads elsewhere than the folders above it guard.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Error{path + " is a link"};
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD code = ::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT,
                                       OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       nullptr, nullptr, nullptr, nullptr, &descriptor);
  if (code != ERROR_SUCCESS) return win::sysError(path, code);
  Status err = adminOnly(path, descriptor);
  ::LocalFree(descriptor);
  return err;
}

void discardCopy(const std::string& file) {
  // A running program file cannot go now; Windows takes it, and then its
  // folder, at the next restart.
  auto folder = std::filesystem::path(win::wide(file)).parent_path();
  ::MoveFileExW(win::wide(file).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  ::MoveFileExW(folder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

}  // namespace orvix::stage
