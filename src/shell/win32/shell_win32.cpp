// The window shell on Win32 with WebView2.
#include "shell/win32/shell_win32.h"

#include <objbase.h>

#include <algorithm>

#include "base/log.h"

namespace orvix::shell {

// ---- the user-interface loop ----

bool MessageWake::wake(UiLoop&) {
  return shell_.form && ::PostMessageW(shell_.form->window, tasksMessage, 0, 0) != FALSE;
}

std::unique_ptr<Wake> makeWake(const Shell& shell) {
  return std::make_unique<MessageWake>(shell);
}

// ---- the application ----

namespace {

const wchar_t* const windowClass = L"OrvixNodeWindow";

LRESULT CALLBACK appProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* shell = reinterpret_cast<Shell*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  LRESULT result = 0;
  if (shell && handleAppMessage(*shell, msg, wp, lp, result)) return result;
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

Status registerClasses() {
  HINSTANCE self = ::GetModuleHandleW(nullptr);
  HICON icon = ::LoadIconW(self, MAKEINTRESOURCEW(1));
  WNDCLASSEXW app{};
  app.cbSize = sizeof app;
  app.lpfnWndProc = appProc;
  app.hInstance = self;
  app.lpszClassName = appClass;
  WNDCLASSEXW window{};
  window.cbSize = sizeof window;
  window.lpfnWndProc = windowProc;
  window.hInstance = self;
  window.hIcon = icon ? icon : ::LoadIconW(nullptr, IDI_APPLICATION);
  window.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window.lpszClassName = windowClass;
  for (auto* c : {&app, &window}) {
    if (!::RegisterClassExW(c) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      return win::lastError("register the window class");
  }
  return {};
}

}  // namespace

bool handleAppMessage(Shell& shell, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  FormApp& app = *shell.form;
  if (msg == tasksMessage) {
    shell.ui->drain();
    return true;
  }
  if (msg == trayMessage) {
    onTray(shell, wp, lp);
    return true;
  }
  if (msg == WM_COPYDATA) {
    auto ask = startAsks(app, lp);
    result = ask.has_value();
    // Not within the start's sent message, which waits for the answer.
    if (ask == Ask::quit)
      shell.ui->post([&shell] { endLoop(shell); });
    else if (ask)
      shell.ui->post([&shell] { startedAgain(shell); });
    return true;
  }
  if ((app.taskbarCreated && msg == app.taskbarCreated) || (msg == WM_TIMER && wp == trayTimer)) {
    if (shell.tray && shell.tray->form) showTray(*shell.tray->form);
    return true;
  }
  // What a log-out and a polite taskkill send: the application's own window
  // outlives everything else, so a close asked of it ends the application or
  // nothing.
  if (msg == WM_CLOSE) {
    if (app.quitOnEnd)
      ::PostQuitMessage(0);
    else
      app.closeAsked = true;
    return true;
  }
  // The process may be ended at any moment once this returns: the tasks
  // hear of it now.
  if (msg == WM_ENDSESSION) {
    if (app.quitOnEnd && wp) {
      shell.life.request_stop();
      ::PostQuitMessage(0);
    }
    return true;
  }
  return false;
}

void CloseApp::operator()(FormApp* app) const {
  if (app->window) ::DestroyWindow(app->window);
  bool com = app->comStarted;
  delete app;  // the runtime with it, before COM ends
  if (com) ::CoUninitialize();
}

Result<bool> openApp(Shell& shell, const AppOptions& options) {
  shell.form.reset(new FormApp);
  FormApp& app = *shell.form;
  // The web view and the folder dialog want a single-threaded apartment.
  HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(com)) return win::sysError("start COM", static_cast<DWORD>(com));
  app.comStarted = true;
  app.id = win::wide(options.id);
  if (auto err = registerClasses(); !err.ok()) return err.error();
  switch (takeInstance(app)) {
    case Instance::first:
      break;
    case Instance::told:
      return false;
    case Instance::silent:
      return Error{"the running " + options.name + " does not answer"};
  }

  // Hidden and never shown; a top-level window, not a message-only one, as
  // only those hear that Explorer has started anew. Made before the runtime
  // is found, which may take a cold machine many seconds, so that a second
  // start has a window to talk to meanwhile.
  app.window = ::CreateWindowExW(WS_EX_TOOLWINDOW, appClass, app.id.c_str(), WS_POPUP, 0, 0, 0, 0,
                                 nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (!app.window) return win::lastError("create the application's window");
  ::SetWindowLongPtrW(app.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&shell));
  app.taskbarCreated = ::RegisterWindowMessageW(L"TaskbarCreated");
  // An elevated instance (one that setup started, say) would not hear the
  // taskbar nor a second start of the desktop's user: Windows keeps
  // messages from processes of a lower integrity level away unless allowed.
  for (UINT msg : {UINT(WM_COPYDATA), app.taskbarCreated, UINT(trayMessage)})
    ::ChangeWindowMessageFilterEx(app.window, msg, MSGFLT_ALLOW, nullptr);

  auto runtime = findRuntime();
  if (!runtime.ok()) return runtime.error();
  app.runtime = runtime.value();
  app.pages = std::make_shared<WebPages>(
      *shell.pages, [ui = std::weak_ptr<UiLoop>(shell.ui)](std::function<void()> work) {
        if (auto loop = ui.lock()) loop->post(std::move(work));
      });
  return true;
}

Status runLoop(Shell&) {
  MSG msg;
  BOOL got;
  while ((got = ::GetMessageW(&msg, nullptr, 0, 0)) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  if (got < 0) return win::lastError("the application's message loop");
  return {};
}

void endLoop(Shell&) {
  ::PostQuitMessage(0);
}

void endOnSignals(Shell& shell) {
  shell.form->quitOnEnd = true;
  // The window is there while the runtime is looked for, before this: a
  // close asked of it then ends the application once it runs.
  if (shell.form->closeAsked) ::PostQuitMessage(0);
}

void sendNotice(Shell& shell, const std::string&, const std::string& title,
                const std::string& body) {
  // A balloon takes the place of the one shown before, whatever its id.
  if (shell.tray) balloon(*shell.tray, title, body);
}

// ---- windows ----

namespace {

constexpr UINT logicalDpi = USER_DEFAULT_SCREEN_DPI;

int scaled(int logical, UINT dpi) {
  return ::MulDiv(logical, static_cast<int>(dpi), logicalDpi);
}

int logical(int physical, UINT dpi) {
  return ::MulDiv(physical, logicalDpi, static_cast<int>(dpi));
}

DWORD styleOf(HWND hwnd) {
  return static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_STYLE));
}

DWORD exStyleOf(HWND hwnd) {
  return static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
}

// The outer size of a window whose inner size is logical pixels at its DPI.
SIZE outer(HWND hwnd, Size inner) {
  UINT dpi = ::GetDpiForWindow(hwnd);
  RECT r{0, 0, scaled(inner.width, dpi), scaled(inner.height, dpi)};
  ::AdjustWindowRectExForDpi(&r, styleOf(hwnd), FALSE, exStyleOf(hwnd), dpi);
  return {r.right - r.left, r.bottom - r.top};
}

Size logicalInner(HWND hwnd) {
  RECT r{};
  ::GetClientRect(hwnd, &r);
  UINT dpi = ::GetDpiForWindow(hwnd);
  return {logical(r.right - r.left, dpi), logical(r.bottom - r.top, dpi)};
}

void centre(HWND hwnd, Size inner) {
  SIZE size = outer(hwnd, inner);
  MONITORINFO m{};
  m.cbSize = sizeof m;
  ::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &m);
  const RECT& work = m.rcWork;
  // A kept size from a larger monitor, or another scale, would open beyond
  // this one's edges, its title bar out of reach.
  size.cx = std::min<LONG>(size.cx, work.right - work.left);
  size.cy = std::min<LONG>(size.cy, work.bottom - work.top);
  int x = work.left + std::max<LONG>(0, (work.right - work.left - size.cx) / 2);
  int y = work.top + std::max<LONG>(0, (work.bottom - work.top - size.cy) / 2);
  ::SetWindowPos(hwnd, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

bool fullScreen(HWND hwnd) {
  if (styleOf(hwnd) & WS_CAPTION || ::IsZoomed(hwnd)) return false;
  MONITORINFO m{};
  m.cbSize = sizeof m;
  ::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &m);
  RECT r{};
  ::GetWindowRect(hwnd, &r);
  return ::EqualRect(&r, &m.rcMonitor);
}

// Whether the page can be seen: shown and not minimised.
bool onScreen(HWND hwnd) {
  return ::IsWindowVisible(hwnd) && !::IsIconic(hwnd);
}

void fitView(FormWindow& w) {
  if (!w.view) return;
  RECT r{};
  ::GetClientRect(w.hwnd, &r);
  w.view->setBounds(r);
}

void sized(FormWindow& w) {
  fitView(w);
  if (w.view) w.view->setVisible(onScreen(w.hwnd));
  if (::IsIconic(w.hwnd)) return;
  sizedTo(*w.state, logicalInner(w.hwnd));
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* form = reinterpret_cast<FormWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!form) return ::DefWindowProcW(hwnd, msg, wp, lp);
  FormWindow& w = *form;
  switch (msg) {
    case WM_CLOSE:
      if (mayClose(*w.state)) ::DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      w.view.reset();
      w.hwnd = nullptr;
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      windowGone(*w.state);
      return 0;
    case WM_SIZE:
      sized(w);
      return 0;
    case WM_MOVE:
      if (w.view) w.view->parentMoved();
      return 0;
    case WM_SHOWWINDOW:
      if (w.view) w.view->setVisible(wp && !::IsIconic(hwnd));
      break;
    case WM_SETFOCUS:
      if (w.view) w.view->focus();
      return 0;
    case WM_GETMINMAXINFO:
      if (w.minimum.width > 0 || w.minimum.height > 0) {
        SIZE least = outer(hwnd, w.minimum);
        auto* info = reinterpret_cast<MINMAXINFO*>(lp);
        if (w.minimum.width > 0) info->ptMinTrackSize.x = least.cx;
        if (w.minimum.height > 0) info->ptMinTrackSize.y = least.cy;
      }
      return 0;
    case WM_DPICHANGED: {
      // Windows suggests the place and size that keep the window's logical size.
      const auto* r = reinterpret_cast<const RECT*>(lp);
      ::SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

DWORD frameStyle(const WindowOptions& o) {
  DWORD style = WS_OVERLAPPEDWINDOW;
  if (!o.maximisable) style &= ~WS_MAXIMIZEBOX;
  if (!o.resizable) style &= ~WS_THICKFRAME;
  return style;
}

}  // namespace

void bringUp(HWND hwnd) {
  ::ShowWindow(hwnd, ::IsIconic(hwnd) ? SW_RESTORE : SW_SHOW);
  ::SetForegroundWindow(hwnd);
  ::SetFocus(hwnd);
}

// Gone with the application: not a window whose close may end a run.
void CloseWindow::operator()(FormWindow* w) const {
  w->view.reset();
  if (w->hwnd) {
    ::SetWindowLongPtrW(w->hwnd, GWLP_USERDATA, 0);
    ::DestroyWindow(w->hwnd);
  }
  delete w;
}

std::unique_ptr<FormWindow, CloseWindow> openWindow(Shell& shell, Window::State& s,
                                                    const WindowOptions& o) {
  std::unique_ptr<FormWindow, CloseWindow> w(new FormWindow);
  w->state = &s;
  w->minimum = o.minimum;
  w->hwnd = ::CreateWindowExW(0, windowClass, win::wide(o.title).c_str(), frameStyle(o),
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                              nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (!w->hwnd) {
    log::print(win::lastError("create the window " + o.title).text);
    return nullptr;
  }
  ::SetWindowLongPtrW(w->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w.get()));
  centre(w->hwnd, o.size);
  s.last = logicalInner(w->hwnd);
  FormApp& app = *shell.form;
  w->view = WebView::create(w->hwnd, app.runtime, app.pages, o.page, follow);
  fitView(*w);
  if (!o.hidden) bringUp(w->hwnd);
  if (w->view) w->view->setVisible(!o.hidden);
  return w;
}

void showWindow(FormWindow& w) {
  ::ShowWindow(w.hwnd, ::IsIconic(w.hwnd) ? SW_RESTORE : SW_SHOW);
}

void hideWindow(FormWindow& w) {
  ::ShowWindow(w.hwnd, SW_HIDE);
}

void focusWindow(FormWindow& w) {
  bringUp(w.hwnd);
}

bool isVisible(FormWindow& w) {
  return ::IsWindowVisible(w.hwnd);
}

bool isMaximised(FormWindow& w) {
  return ::IsZoomed(w.hwnd);
}

bool isFullScreen(FormWindow& w) {
  return fullScreen(w.hwnd);
}

Size innerSize(FormWindow& w) {
  return logicalInner(w.hwnd);
}

void resize(FormWindow& w, Size size) {
  SIZE want = outer(w.hwnd, size);
  ::SetWindowPos(w.hwnd, nullptr, 0, 0, want.cx, want.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace orvix::shell
