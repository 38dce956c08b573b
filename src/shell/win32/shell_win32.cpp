// The window shell on Win32 with WebView2.
#include "shell/win32/shell_win32.h"

#include <objbase.h>

#include "base/log.h"

namespace orvix::shell {

// ---- the user-interface loop ----

bool MessageWake::wake(UiLoop&) {
  return ::PostMessageW(shell_.window, tasksMessage, 0, 0) != FALSE;
}

// ---- the application ----

namespace {

const wchar_t* const windowClass = L"OrvixNodeWindow";

LRESULT CALLBACK appProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* shell = reinterpret_cast<Shell*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  LRESULT result = 0;
  if (shell && shell->handle(msg, wp, lp, result)) return result;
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

bool Shell::handle(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (msg == tasksMessage) {
    ui->drain();
    return true;
  }
  if (msg == trayMessage) {
    onTray(*this, wp, lp);
    return true;
  }
  if (msg == WM_COPYDATA) {
    auto ask = startAsks(*this, lp);
    result = ask.has_value();
    if (ask == Ask::quit)
      ui->post([] { ::PostQuitMessage(0); });
    else if (ask && secondStart)
      ui->post(secondStart);
    return true;
  }
  if ((taskbarCreated && msg == taskbarCreated) || (msg == WM_TIMER && wp == trayTimer)) {
    if (tray) showTray(*tray);
    return true;
  }
  // What a log-out and a polite taskkill send: the application's own window
  // outlives everything else, so a close asked of it ends the application or
  // nothing.
  if (msg == WM_CLOSE) {
    if (quitOnEnd)
      ::PostQuitMessage(0);
    else
      closeAsked = true;
    return true;
  }
  // The process may be ended at any moment once this returns: the tasks
  // hear of it now.
  if (msg == WM_ENDSESSION) {
    if (quitOnEnd && wp) {
      life.request_stop();
      ::PostQuitMessage(0);
    }
    return true;
  }
  return false;
}

void Shell::end() {
  life.request_stop();
  ui->close();
}

void Shell::windowGone() {
  if (tray) return;
  for (auto& w : windows) {
    if (w->hwnd) return;
  }
  ::PostQuitMessage(0);
}

Shell::~Shell() {
  end();
  for (auto& w : windows) {
    w->view.reset();
    if (!w->hwnd) continue;
    // Gone with the application: not a window whose close may end a run.
    ::SetWindowLongPtrW(w->hwnd, GWLP_USERDATA, 0);
    ::DestroyWindow(std::exchange(w->hwnd, nullptr));
  }
  pages.reset();
  if (tray) {
    removeTray(*tray);
    for (auto& item : tray->items) item->menu = nullptr;
  }
  if (window) ::DestroyWindow(window);
  runtime.reset();
  if (comStarted) ::CoUninitialize();
}

App::App(std::unique_ptr<Shell> shell) : shell_(std::move(shell)) {}
App::~App() = default;

Result<std::unique_ptr<App>> App::start(AppOptions options) {
  auto shell = std::make_unique<Shell>();
  // The web view and the folder dialog want a single-threaded apartment.
  HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(com)) return win::sysError("start COM", static_cast<DWORD>(com));
  shell->comStarted = true;
  shell->id = win::wide(options.id);
  if (auto err = registerClasses(); !err.ok()) return err.error();
  switch (takeInstance(*shell, options.ask)) {
    case Instance::first:
      break;
    case Instance::told:
      return std::unique_ptr<App>();
    case Instance::silent:
      return Error{"the running " + options.name + " does not answer"};
  }

  // Hidden and never shown; a top-level window, not a message-only one, as
  // only those hear that Explorer has started anew. Made before the runtime
  // is found, which may take a cold machine many seconds, so that a second
  // start has a window to talk to meanwhile.
  shell->window = ::CreateWindowExW(WS_EX_TOOLWINDOW, appClass, shell->id.c_str(), WS_POPUP, 0, 0,
                                    0, 0, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (!shell->window) return win::lastError("create the application's window");
  ::SetWindowLongPtrW(shell->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(shell.get()));
  shell->taskbarCreated = ::RegisterWindowMessageW(L"TaskbarCreated");
  // An elevated instance (one that setup started, say) would not hear the
  // taskbar nor a second start of the desktop's user: Windows keeps
  // messages from processes of a lower integrity level away unless allowed.
  for (UINT msg : {UINT(WM_COPYDATA), shell->taskbarCreated, UINT(trayMessage)})
    ::ChangeWindowMessageFilterEx(shell->window, msg, MSGFLT_ALLOW, nullptr);
  shell->secondStart = std::move(options.secondStart);
  shell->noticeClicked = std::move(options.noticeClicked);

  auto runtime = findRuntime();
  if (!runtime.ok()) return runtime.error();
  shell->runtime = runtime.value();
  shell->pages = std::make_unique<WebPages>(
      std::move(options.pages),
      [ui = std::weak_ptr<UiLoop>(shell->ui)](std::function<void()> work) {
        if (auto loop = ui.lock()) loop->post(std::move(work));
      });
  return std::unique_ptr<App>(new App(std::move(shell)));
}

Status App::run() {
  MSG msg;
  BOOL got;
  while ((got = ::GetMessageW(&msg, nullptr, 0, 0)) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  shell_->end();
  if (got < 0) return win::lastError("the application's message loop");
  return {};
}

void App::quit() {
  shell_->ui->post([] { ::PostQuitMessage(0); });
}

void App::quitOnSignals() {
  shell_->quitOnEnd = true;
  // The window is there while the runtime is looked for, before this: a
  // close asked of it then ends the application once it runs.
  if (shell_->closeAsked) ::PostQuitMessage(0);
}

std::stop_token App::life() const {
  return shell_->life.get_token();
}

void App::notify(const std::string&, const std::string& title, const std::string& body) {
  // A balloon takes the place of the one shown before, whatever its id.
  shell_->ui->post([tray = shell_->tray, title, body] {
    if (tray) balloon(*tray, title, body);
  });
}

Status App::open(const std::string& url) {
  return shell_->ui->ask<Status>([url] { return openWeb(url); },
                                 Error{"the application has ended"});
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

Size innerSize(HWND hwnd) {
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
  int x = work.left + std::max<LONG>(0, (work.right - work.left - size.cx) / 2);
  int y = work.top + std::max<LONG>(0, (work.bottom - work.top - size.cy) / 2);
  ::SetWindowPos(hwnd, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

bool isFullScreen(HWND hwnd) {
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

void fitView(Window::State& s) {
  if (!s.view) return;
  RECT r{};
  ::GetClientRect(s.hwnd, &r);
  s.view->setBounds(r);
}

void sized(Window::State& s) {
  fitView(s);
  if (s.view) s.view->setVisible(onScreen(s.hwnd));
  if (::IsIconic(s.hwnd)) return;
  s.sizedTo(innerSize(s.hwnd));
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* s = reinterpret_cast<Window::State*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!s) return ::DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_CLOSE:
      if (s->closing()) ::DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      s->view.reset();
      s->hwnd = nullptr;
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      for (auto& weak : s->choices) {
        if (auto c = weak.lock()) c->give(Error{cancelled});
      }
      s->shell->windowGone();
      return 0;
    case WM_SIZE:
      sized(*s);
      return 0;
    case WM_MOVE:
      if (s->view) s->view->parentMoved();
      return 0;
    case WM_SHOWWINDOW:
      if (s->view) s->view->setVisible(wp && !::IsIconic(hwnd));
      break;
    case WM_SETFOCUS:
      if (s->view) s->view->focus();
      return 0;
    case WM_GETMINMAXINFO:
      if (s->minimum.width > 0 || s->minimum.height > 0) {
        SIZE least = outer(hwnd, s->minimum);
        auto* info = reinterpret_cast<MINMAXINFO*>(lp);
        if (s->minimum.width > 0) info->ptMinTrackSize.x = least.cx;
        if (s->minimum.height > 0) info->ptMinTrackSize.y = least.cy;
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

Window App::window(const WindowOptions& o) {
  auto s = std::make_shared<Window::State>();
  s->ui = shell_->ui;
  s->shell = shell_.get();
  s->minimum = o.minimum;
  s->hwnd = ::CreateWindowExW(0, windowClass, win::wide(o.title).c_str(), frameStyle(o),
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                              nullptr, ::GetModuleHandleW(nullptr), nullptr);
  shell_->windows.push_back(s);
  if (!s->hwnd) {
    log::print(win::lastError("create the window " + o.title).text);
    return Window(s);
  }
  ::SetWindowLongPtrW(s->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s.get()));
  centre(s->hwnd, o.size);
  s->last = innerSize(s->hwnd);
  s->view = WebView::create(s->hwnd, shell_->runtime, *shell_->pages, o.page, follow);
  fitView(*s);
  if (!o.hidden) bringUp(s->hwnd);
  if (s->view) s->view->setVisible(!o.hidden);
  return Window(s);
}

void Window::show() {
  s_->ui->post([s = s_] {
    if (s->hwnd) ::ShowWindow(s->hwnd, ::IsIconic(s->hwnd) ? SW_RESTORE : SW_SHOW);
  });
}

void Window::hide() {
  s_->ui->post([s = s_] {
    if (s->hwnd) ::ShowWindow(s->hwnd, SW_HIDE);
  });
}

void Window::focus() {
  s_->ui->post([s = s_] {
    if (s->hwnd) bringUp(s->hwnd);
  });
}

bool Window::visible() const {
  return s_->ui->ask<bool>([s = s_] { return s->hwnd && ::IsWindowVisible(s->hwnd); }, false);
}

bool Window::maximised() const {
  return s_->ui->ask<bool>([s = s_] { return s->hwnd && ::IsZoomed(s->hwnd); }, false);
}

bool Window::fullScreen() const {
  return s_->ui->ask<bool>([s = s_] { return s->hwnd && isFullScreen(s->hwnd); }, false);
}

Size Window::size() const {
  return s_->ui->ask<Size>([s = s_] { return s->hwnd ? innerSize(s->hwnd) : Size{}; }, Size{});
}

void Window::setSize(Size size) {
  s_->ui->post([s = s_, size] {
    if (!s->hwnd || ::IsZoomed(s->hwnd) || isFullScreen(s->hwnd)) return;
    SIZE want = outer(s->hwnd, size);
    ::SetWindowPos(s->hwnd, nullptr, 0, 0, want.cx, want.cy,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  });
}

void Window::onResized(std::function<void(Size)> handler) {
  s_->resized = std::move(handler);
}

void Window::onClosing(std::function<bool()> mayClose) {
  s_->mayClose = std::move(mayClose);
}

Result<std::string> Window::chooseFolder(const std::string& title, const std::string& start) {
  return s_->ui->choose([s = s_, title, start](const std::shared_ptr<Choice>& choice) {
    if (!s->hwnd) return choice->give(Error{cancelled});
    std::erase_if(s->choices, [](const auto& weak) { return weak.expired(); });
    s->choices.push_back(choice);
    choice->give(pickFolder(s->hwnd, title, start));
  });
}

}  // namespace orvix::shell
