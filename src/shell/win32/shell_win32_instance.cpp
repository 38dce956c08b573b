// One process per identifier: a named mutex says who is first, and a second
// start tells the first through its application window.
#include <algorithm>
#include <chrono>
#include <thread>

#include "shell/win32/shell_win32.h"

namespace orvix::shell {

namespace {

// Marks the copy data as a start of ours, not some other program's message.
constexpr ULONG_PTR startMark = 0x4f52584e;  // "ORXN"

// The mutex's name: the session's own namespace, and no backslash from the
// identifier, which would name a namespace of its own.
std::wstring mutexName(const std::wstring& id) {
  std::wstring name = id;
  std::replace(name.begin(), name.end(), L'\\', L'/');
  return L"Local\\orvix-instance-" + name;
}

// The first process's window. It makes it right after taking the mutex; a
// start that comes between waits for it a little.
HWND firstWindow(const std::wstring& id) {
  using namespace std::chrono_literals;
  for (int i = 0; i < 100; ++i) {
    if (HWND w = ::FindWindowW(appClass, id.c_str())) return w;
    std::this_thread::sleep_for(50ms);
  }
  return nullptr;
}

void tellFirst(const std::wstring& id) {
  HWND first = firstWindow(id);
  if (!first) return;
  // The first may then take the foreground, which its window needs to come
  // up in front of this start's caller.
  DWORD pid = 0;
  ::GetWindowThreadProcessId(first, &pid);
  ::AllowSetForegroundWindow(pid);
  COPYDATASTRUCT data{startMark, static_cast<DWORD>(id.size() * sizeof(wchar_t)),
                      const_cast<wchar_t*>(id.data())};
  DWORD_PTR answer = 0;
  // A first process that hangs does not hang this one.
  ::SendMessageTimeoutW(first, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                        SMTO_ABORTIFHUNG | SMTO_BLOCK, 10000, &answer);
}

}  // namespace

bool takeInstance(Shell& shell) {
  shell.instance = win::Handle(::CreateMutexW(nullptr, FALSE, mutexName(shell.id).c_str()));
  if (shell.instance && ::GetLastError() != ERROR_ALREADY_EXISTS) return true;
  shell.instance.reset();
  tellFirst(shell.id);
  return false;
}

bool isSecondStart(const Shell& shell, LPARAM data) {
  const auto* d = reinterpret_cast<const COPYDATASTRUCT*>(data);
  if (!d || d->dwData != startMark || d->cbData != shell.id.size() * sizeof(wchar_t)) return false;
  return std::equal(shell.id.begin(), shell.id.end(), static_cast<const wchar_t*>(d->lpData));
}

}  // namespace orvix::shell
