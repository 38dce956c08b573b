// A DLL that a test plants beside a program under the name of a DLL the
// program might load: loaded, it leaves a file beside itself ("NAME.loaded").
// It exports BCryptGenRandom too, so that a program that imports it from
// bcrypt.dll finds it in this one and starts, rather than fails unseen.
#include <windows.h>

#include <string>

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t path[MAX_PATH * 2];
  DWORD n = ::GetModuleFileNameW(self, path, MAX_PATH * 2);
  if (n == 0 || n == MAX_PATH * 2) return TRUE;
  std::wstring mark = std::wstring(path, n) + L".loaded";
  HANDLE file = ::CreateFileW(mark.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  return TRUE;
}

// STATUS_NOT_IMPLEMENTED: no random numbers come from here.
extern "C" __declspec(dllexport) LONG WINAPI BCryptGenRandom(void*, unsigned char*, ULONG, ULONG) {
  return static_cast<LONG>(0xC0000002);
}
