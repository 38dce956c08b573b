// A program that imports bcrypt.dll as the Windows programs once did: the
// loading tests' proof that a planted DLL beside a program is seen when the
// loader takes it.
#include <windows.h>
// After <windows.h>, whose types it takes.
#include <bcrypt.h>

int main() {
  unsigned char byte = 0;
  return BCryptGenRandom(nullptr, &byte, 1, BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0 ? 1 : 0;
}
