// One process per identifier: a named mutex says who is first, and a second
// start tells the first through its application window.
#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "shell/win32/shell_win32.h"

namespace orvix::shell {

namespace {

// Marks the copy data as a start of ours, not some other program's message,
// and says what it asks.
constexpr ULONG_PTR startMark = 0x4f52584e;  // "ORXN"
constexpr ULONG_PTR quitMark = 0x4f525851;   // "ORXQ"

// The mutex's name: the session's own namespace, and no backslash from the
// identifier, which would name a namespace of its own.
std::wstring mutexName(const std::wstring& id) {
  std::wstring name = id;
  std::replace(name.begin(), name.end(), L'\\', L'/');
  return L"Local\\orvix-instance-" + name;
}

// How long a second start waits for the first: the first makes its window
// right after taking the mutex and answers from its message loop, which it
// pumps while the runtime starts, but a cold machine may hold it up in
// between (a runtime's files scanned as they load).
constexpr auto comeUp = std::chrono::seconds(60);
// How long one try waits for an answer; a first that pumps no messages for
// five seconds counts as hung, and is asked again after a pause.
constexpr UINT tryWait = 10'000;

// Whether the first holds the mutex still: one that has ended has no window
// to wait for.
bool firstLives(const std::wstring& id) {
  win::Handle held(::OpenMutexW(SYNCHRONIZE, FALSE, mutexName(id).c_str()));
  return static_cast<bool>(held);
}

// Tells the first of this start: told, or silent, or gone when the first
// ended before it was told.
Instance tellFirst(const std::wstring& id, Ask ask) {
  using namespace std::chrono_literals;
  auto end = std::chrono::steady_clock::now() + comeUp;
  COPYDATASTRUCT data{ask == Ask::quit ? quitMark : startMark,
                      static_cast<DWORD>(id.size() * sizeof(wchar_t)),
                      const_cast<wchar_t*>(id.data())};
  bool allowed = false;
  do {
    HWND first = ::FindWindowW(appClass, id.c_str());
    if (!first) {
      if (!firstLives(id)) return Instance::first;
      std::this_thread::sleep_for(50ms);
      continue;
    }
    // The first may then take the foreground, which its window needs to
    // come up in front of this start's caller.
    if (!std::exchange(allowed, true)) {
      DWORD pid = 0;
      ::GetWindowThreadProcessId(first, &pid);
      ::AllowSetForegroundWindow(pid);
    }
    DWORD_PTR answer = 0;
    if (::SendMessageTimeoutW(first, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                              SMTO_ABORTIFHUNG | SMTO_BLOCK, tryWait, &answer))
      return Instance::told;
    std::this_thread::sleep_for(500ms);
  } while (std::chrono::steady_clock::now() < end);
  return Instance::silent;
}

}  // namespace

Instance takeInstance(FormApp& app) {
  // A first that ended before it was told leaves the identifier to this start.
  for (int tries = 0; tries < 3; ++tries) {
    app.instance = win::Handle(::CreateMutexW(nullptr, FALSE, mutexName(app.id).c_str()));
    if (app.instance && ::GetLastError() != ERROR_ALREADY_EXISTS) return Instance::first;
    app.instance.reset();
    Instance told = tellFirst(app.id, Ask::show);
    if (told != Instance::first) return told;
  }
  return Instance::silent;
}

std::optional<Ask> startAsks(const FormApp& app, LPARAM data) {
  const auto* d = reinterpret_cast<const COPYDATASTRUCT*>(data);
  if (!d || (d->dwData != startMark && d->dwData != quitMark) ||
      d->cbData != app.id.size() * sizeof(wchar_t) ||
      !std::equal(app.id.begin(), app.id.end(), static_cast<const wchar_t*>(d->lpData)))
    return std::nullopt;
  return d->dwData == quitMark ? Ask::quit : Ask::show;
}

// With none running, tellFirst finds no window and no mutex: nothing to quit.
Status quitRunning(const AppOptions& options) {
  if (tellFirst(win::wide(options.id), Ask::quit) == Instance::silent)
    return Error{"the running " + options.name + " does not answer"};
  return {};
}

}  // namespace orvix::shell
