// BCryptGenRandom, taken from System32's bcrypt.dll at its first call rather
// than imported. bcrypt.dll is not one of Windows' known DLLs: imported, the
// loader would look for it beside the program first, where a downloads
// folder may hold a planted one, and run it before main, in the elevated
// setup too. This definition takes the import's place for the program and
// for libcurl, which draws its random numbers from it.
#include <windows.h>
// After <windows.h>, whose types it takes.
#include <bcrypt.h>

namespace {

using GenRandom = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);

GenRandom systemGenRandom() {
  HMODULE dll = ::LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!dll) return nullptr;
  // By way of the generic function type, which converts to any other.
  return reinterpret_cast<GenRandom>(
      reinterpret_cast<void (*)()>(::GetProcAddress(dll, "BCryptGenRandom")));
}

}  // namespace

extern "C" NTSTATUS WINAPI BCryptGenRandom(BCRYPT_ALG_HANDLE alg, PUCHAR buffer, ULONG size,
                                           ULONG flags) {
  static const GenRandom gen = systemGenRandom();
  // STATUS_DLL_NOT_FOUND: the callers read any negative status as a failure.
  if (!gen) return static_cast<NTSTATUS>(0xC0000135);
  return gen(alg, buffer, size, flags);
}
