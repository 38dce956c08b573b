// The window shell's portable middle: every public operation with its
// thread contract, the rules both forms keep, the task queue onto the
// user-interface thread, the end's answer to open dialogs, the page bridge
// and the one navigation rule.
#include <algorithm>
#include <cctype>
#include <exception>
#include <optional>
#include <string>

#include "base/http.h"
#include "base/log.h"
#include "shell/shell_platform.h"

namespace orvix::shell {

// ---- the task queue ----

namespace {

void runCaught(const std::function<void()>& work) {
  // Drained from the toolkit's loop, work runs below the system's own frames
  // (a window procedure, a C callback): an exception crossing them would end
  // the process. The task is lost; the loop and the rest go on.
  try {
    work();
  } catch (const std::exception& e) {
    log::print(std::string("a task of the window failed: ") + e.what());
  } catch (...) {
    log::print("a task of the window failed");
  }
}

}  // namespace

UiLoop::UiLoop(std::unique_ptr<Wake> wake)
    : thread_(std::this_thread::get_id()), wake_(std::move(wake)) {}

UiLoop::~UiLoop() = default;

void UiLoop::post(std::function<void()> work) {
  if (here()) {
    if (!closed_) work();
    return;
  }
  std::lock_guard lock(mu_);
  if (closed_) return;
  queue_.push_back(std::move(work));
  // One wake for all that is queued until the loop drains. One that failed
  // leaves the flag clear, or the queue would wait for good.
  if (!std::exchange(woken_, true) && !wake_->wake(*this)) woken_ = false;
}

void UiLoop::drain() {
  std::deque<std::function<void()>> work;
  {
    std::lock_guard lock(mu_);
    work.swap(queue_);
    woken_ = false;
  }
  // Work may run a loop of its own (a modal dialog's), in which the end can come.
  for (auto& w : work) {
    if (closed_) return;
    runCaught(w);
  }
}

void UiLoop::close() {
  {
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(queue_);
    wake_.reset();
  }
  cancelOpen(choices_);
}

void cancelOpen(std::vector<std::weak_ptr<Choice>>& open) {
  for (auto& weak : std::exchange(open, {})) {
    if (auto c = weak.lock()) c->give(Error{cancelled});
  }
}

Result<std::string> UiLoop::choose(std::function<void(const std::shared_ptr<Choice>&)> show) {
  if (here()) return Error{"the folder dialog is not for the window's own thread"};
  auto choice = std::make_shared<Choice>();
  auto answer = choice->answer.get_future();
  // Only the work and the dialog hold the choice: work dropped at the end
  // breaks its promise, which reads as a cancel.
  post([this, choice = std::move(choice), show = std::move(show)] {
    std::erase_if(choices_, [](const auto& weak) { return weak.expired(); });
    choices_.push_back(choice);
    show(choice);
  });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return Error{cancelled};
  }
}

// ---- the pages ----

PageBridge::PageBridge(http::Handler handler)
    : handler_(std::move(handler)), pool_(std::make_unique<Pool>(pageWorkers)) {}

PageBridge::~PageBridge() {
  close();
}

bool PageBridge::submit(std::shared_ptr<std::stop_source> stop,
                        std::function<void(const http::Handler&)> answer) {
  std::lock_guard lock(mu_);
  if (!pool_) return false;
  std::erase_if(live_, [](const auto& weak) { return weak.expired(); });
  live_.push_back(stop);
  pool_->submit([this, stop = std::move(stop), answer = std::move(answer)] {
    if (!stop->stop_requested()) answer(handler_);
  });
  return true;
}

void PageBridge::close() {
  std::unique_ptr<Pool> pool;
  {
    std::lock_guard lock(mu_);
    for (auto& weak : live_) {
      if (auto stop = weak.lock()) stop->request_stop();
    }
    live_.clear();
    pool = std::move(pool_);
  }
  // Outside the lock: a handler that ends may start another request.
  pool.reset();
}

// ---- navigation ----

namespace {

bool sameLetters(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

// The path as a request reads it: "/%61pi/" reaches the API too.
std::optional<http::Request> requestAt(std::string_view uri, std::string_view origin) {
  if (!atOrigin(uri, origin)) return std::nullopt;
  std::string_view rest = uri.substr(origin.size());
  rest = rest.substr(0, rest.find('#'));
  size_t mark = rest.find('?');
  std::string_view path = rest.substr(0, mark);
  auto decoded = http::unescape(path.empty() ? "/" : path, false);
  if (!decoded || !decoded->starts_with("/")) return std::nullopt;
  http::Request req;
  req.path = std::move(*decoded);
  if (mark != std::string_view::npos) req.query = rest.substr(mark + 1);
  return req;
}

std::string pageAddress(const std::string& path) {
  return std::string(pageOrigin) + (path.starts_with("/") ? path : "/" + path);
}

bool atOrigin(std::string_view uri, std::string_view origin) {
  // The scheme and the host are the same in any case; what follows them
  // must not make another host or port of them.
  if (uri.size() < origin.size() || !sameLetters(uri.substr(0, origin.size()), origin))
    return false;
  return uri.size() == origin.size() ||
         std::string_view("/?#").find(uri[origin.size()]) != std::string_view::npos;
}

bool webAddress(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view scheme = text.substr(0, colon);
  return sameLetters(scheme, "http") || sameLetters(scheme, "https");
}

Way navigation(std::string_view uri, std::string_view origin) {
  if (atOrigin(uri, origin)) {
    auto req = requestAt(uri, origin);
    bool api = !req || req->path == "/api" || req->path.starts_with("/api/");
    return api ? Way::refuse : Way::show;
  }
  return webAddress(uri) ? Way::browser : Way::refuse;
}

Status openWeb(const std::string& url) {
  if (!webAddress(url)) return Error{"not a web address: " + url};
  return launchBrowser(url);
}

void follow(const std::string& url) {
  if (auto err = openWeb(url); !err.ok()) log::print(err.error().text);
}

// ---- the application ----

Shell::Shell() : ui(std::make_shared<UiLoop>(makeWake(*this))) {}

void Shell::end() {
  life.request_stop();
  ui->close();
}

Shell::~Shell() {
  end();
  // The handlers end before the windows whose pages they answer.
  if (pages) pages->close();
  for (auto& w : windows) w->form.reset();
  if (tray) tray->form.reset();
  // The form's side of the pages holds on to the bridge until it goes.
  form.reset();
  pages.reset();
}

void startedAgain(Shell& shell) {
  if (shell.secondStart) shell.secondStart();
}

void noticeClicked(Shell& shell) {
  if (shell.noticeClicked) shell.noticeClicked();
}

App::App(std::unique_ptr<Shell> shell) : shell_(std::move(shell)) {}
App::~App() = default;

Result<std::unique_ptr<App>> App::start(AppOptions options) {
  if (options.ask == Ask::quit) {
    if (auto err = quitRunning(options); !err.ok()) return err.error();
    return std::unique_ptr<App>();
  }
  auto shell = std::make_unique<Shell>();
  shell->pages = std::make_unique<PageBridge>(std::move(options.pages));
  shell->secondStart = std::move(options.secondStart);
  shell->noticeClicked = std::move(options.noticeClicked);
  auto first = openApp(*shell, options);
  if (!first.ok()) return first.error();
  if (!first.value()) return std::unique_ptr<App>();
  return std::unique_ptr<App>(new App(std::move(shell)));
}

Status App::run() {
  auto ran = runLoop(*shell_);
  shell_->end();
  return ran;
}

void App::quit() {
  shell_->ui->post([shell = shell_.get()] { endLoop(*shell); });
}

void App::quitOnSignals() {
  endOnSignals(*shell_);
}

std::stop_token App::life() const {
  return shell_->life.get_token();
}

void App::notify(const std::string& id, const std::string& title, const std::string& body) {
  shell_->ui->post(
      [shell = shell_.get(), id, title, body] { sendNotice(*shell, id, title, body); });
}

Status App::open(const std::string& url) {
  return shell_->ui->ask<Status>([url] { return openWeb(url); },
                                 Error{"the application has ended"});
}

// ---- windows ----

Window App::window(const WindowOptions& options) {
  auto s = std::make_shared<Window::State>();
  s->ui = shell_->ui;
  s->shell = shell_.get();
  shell_->windows.push_back(s);
  s->form = openWindow(*shell_, *s, options);
  s->open = s->form != nullptr;
  return Window(s);
}

void windowGone(Window::State& window) {
  window.open = false;
  cancelOpen(window.choices);
  Shell& shell = *window.shell;
  if (shell.tray) return;
  for (auto& w : shell.windows) {
    if (w->open) return;
  }
  endLoop(shell);
}

void sizedTo(Window::State& window, Size now) {
  if (now == window.last) return;
  window.last = now;
  if (window.resized) window.resized(now);
}

bool mayClose(Window::State& window) {
  return !window.mayClose || window.mayClose();
}

namespace {

// Runs step on the window's toolkit side, on the user-interface thread,
// while the window is there.
void onWindow(const std::shared_ptr<Window::State>& s, std::function<void(FormWindow&)> step) {
  s->ui->post([s, step = std::move(step)] {
    if (s->open) step(*s->form);
  });
}

// Asks the window's toolkit side; otherwise once the window or the loop is gone.
template <class T>
T askWindow(const std::shared_ptr<Window::State>& s, std::function<T(FormWindow&)> query,
            T otherwise) {
  return s->ui->ask<T>(
      [s, query = std::move(query), otherwise] { return s->open ? query(*s->form) : otherwise; },
      otherwise);
}

}  // namespace

void Window::show() {
  onWindow(s_, showWindow);
}

void Window::hide() {
  onWindow(s_, hideWindow);
}

void Window::focus() {
  onWindow(s_, focusWindow);
}

bool Window::visible() const {
  return askWindow<bool>(s_, isVisible, false);
}

bool Window::maximised() const {
  return askWindow<bool>(s_, isMaximised, false);
}

bool Window::fullScreen() const {
  return askWindow<bool>(s_, isFullScreen, false);
}

Size Window::size() const {
  return askWindow<Size>(s_, innerSize, Size{});
}

void Window::setSize(Size size) {
  onWindow(s_, [size](FormWindow& w) {
    // The desktop's own placement wins over the program's wish.
    if (isMaximised(w) || isFullScreen(w)) return;
    resize(w, size);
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
    if (!s->open) return choice->give(Error{cancelled});
    std::erase_if(s->choices, [](const auto& weak) { return weak.expired(); });
    s->choices.push_back(choice);
    pickFolder(*s->form, title, start, choice);
  });
}

// ---- the tray ----

Tray App::tray(std::span<const unsigned char> png, const std::string& title) {
  auto s = std::make_shared<Tray::State>();
  s->ui = shell_->ui;
  shell_->tray = s;
  s->form = openTray(*shell_, *s, png, title);
  return Tray(s);
}

void itemClicked(Tray::State& tray, size_t index) {
  if (index >= tray.items.size()) return;
  MenuItem::State& item = *tray.items[index];
  if (item.enabled && item.onClick) item.onClick();
}

void iconShown(Tray::State& tray, bool shown) {
  tray.shown = shown;
}

void desktopShows(Tray::State& tray, bool shows) {
  if (!tray.ui->closed() && tray.onShown) tray.onShown(shows);
}

namespace {

// Runs step on the tray's toolkit side, on the user-interface thread, until
// the tray is removed.
void onTray(const std::shared_ptr<Tray::State>& s, std::function<void(Tray::State&)> step) {
  s->ui->post([s, step = std::move(step)] {
    if (s->form) step(*s);
  });
}

}  // namespace

MenuItem Tray::add(const std::string& label, std::function<void()> onClick) {
  auto item = std::make_shared<MenuItem::State>();
  item->ui = s_->ui;
  item->tray = s_;
  item->onClick = std::move(onClick);
  onTray(s_, [item, label](Tray::State& s) {
    item->index = s.items.size();
    s.items.push_back(item);
    addItem(*s.form, *item, label);
  });
  return MenuItem(item);
}

void Tray::separator() {
  onTray(s_, [](Tray::State& s) { addSeparator(*s.form); });
}

void Tray::setTitle(const std::string& title) {
  onTray(s_, [title](Tray::State& s) { setTip(*s.form, title); });
}

void Tray::setImage(std::span<const unsigned char> png) {
  onTray(s_, [png = std::vector<unsigned char>(png.begin(), png.end())](Tray::State& s) {
    if (png == s.png || !showImage(*s.form, png)) return;
    s.png = png;
  });
}

void Tray::onShown(std::function<void(bool)> shown) {
  onTray(s_, [shown = std::move(shown)](Tray::State& s) {
    s.onShown = shown;
    followDesktop(s);
  });
}

void Tray::remove() {
  s_->ui->ask<bool>(
      [s = s_] {
        s->form.reset();
        return true;
      },
      false);
}

namespace {

// Runs step on the item in its tray's toolkit side, as onTray does.
void onItem(const std::shared_ptr<MenuItem::State>& s,
            std::function<void(FormTray&, MenuItem::State&)> step) {
  s->ui->post([s, step = std::move(step)] {
    auto tray = s->tray.lock();
    if (tray && tray->form) step(*tray->form, *s);
  });
}

}  // namespace

void MenuItem::setLabel(const std::string& label) {
  onItem(s_, [label](FormTray& tray, MenuItem::State& s) { setItemLabel(tray, s, label); });
}

void MenuItem::setEnabled(bool enabled) {
  onItem(s_, [enabled](FormTray& tray, MenuItem::State& s) {
    s.enabled = enabled;
    setItemEnabled(tray, s);
  });
}

}  // namespace orvix::shell
