// Finds and starts the WebView2 runtime as the program does, from wherever
// a test put this copy, and prints what came of it: "error: TEXT", or
// "ok" and the line of what the stand-in runtime saw.
#include <windows.h>
// After <windows.h>, whose types it takes.
#include <objbase.h>

#include <cstdio>
#include <string>

#include "fixtures/stand_in_runtime.h"
#include "shell/win32/shell_win32_runtime.h"

int main() {
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  auto runtime = orvix::shell::findRuntime();
  if (!runtime.ok()) {
    std::printf("error: %s\n", runtime.error().text.c_str());
    return 0;
  }
  std::string seen = orvix::test::askOwnStandIn("state").dump();
  std::printf("ok\n%s\n", seen.c_str());
  return 0;
}
