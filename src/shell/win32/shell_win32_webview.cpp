// One window's web view: its controller, settings, navigation policy and
// recovery, over the started runtime.
#include "shell/win32/shell_win32_webview.h"

#include <windows.h>

#include <memory>
#include <string>

#include "base/log.h"
#include "shell/shell_platform.h"
#include "shell/win32/shell_win32_renderer.h"

namespace orvix::shell {
namespace {

Error failure(const std::string& what, HRESULT hr) {
  return win::sysError("the web view: " + what, static_cast<DWORD>(hr));
}

// The runtime reports a renderer that does not answer every few seconds
// while it does not, and does so on a busy machine (a cold start, a
// log-on) for a page that would come back by itself. Only one that stays so
// over this many reports, none further apart than the gap, is reloaded.
constexpr int hangReports = 4;
constexpr ULONGLONG hangGap = 30'000;

}  // namespace

struct WebView::State : std::enable_shared_from_this<WebView::State> {
  HWND parent = nullptr;
  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<WebPages> pages;
  std::string page;
  std::function<void(const std::string&)> openWeb;

  // The last visibility and bounds asked for, for a view not made yet.
  bool visible = false;
  RECT bounds{};
  bool focusWanted = false;
  // The renderer's reports of not answering, in a row, and the last one's time.
  int hangs = 0;
  ULONGLONG lastHang = 0;
  std::unique_ptr<RendererRecovery> recovery;

  ComPtr<wv2::ICoreWebView2Environment> env;
  ComPtr<wv2::ICoreWebView2Controller> controller;
  ComPtr<wv2::ICoreWebView2> view;

  void make(wv2::ICoreWebView2Environment* in);
  void show(bool shown);
  Status made(wv2::ICoreWebView2Controller* made);
  Status configure();
  Status listen();
  void close();

  HRESULT onRequest(wv2::ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT onNavigation(wv2::ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT onNewWindow(wv2::ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT onProcessFailed(wv2::ICoreWebView2ProcessFailedEventArgs* args);
  bool staysHung();
  void browserGone();
};

void WebView::State::make(wv2::ICoreWebView2Environment* in) {
  env = in;
  auto done = Callback<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::make(
      [self = weak_from_this()](HRESULT hr, wv2::ICoreWebView2Controller* made) {
        // A view closed in the meantime lets the controller go unused,
        // which closes it.
        auto s = self.lock();
        if (!s) return S_OK;
        Status err =
            FAILED(hr) || !made ? failure("not made", FAILED(hr) ? hr : E_POINTER) : s->made(made);
        if (!err.ok()) {
          log::print(err.error().text);
          s->close();
        }
        return S_OK;
      });
  HRESULT hr = env->CreateCoreWebView2Controller(parent, done.Get());
  if (FAILED(hr)) log::print(failure("not made", hr).text);
}

Status WebView::State::made(wv2::ICoreWebView2Controller* made) {
  controller = made;
  HRESULT hr = controller->get_CoreWebView2(&view);
  if (FAILED(hr) || !view) return failure("no view", FAILED(hr) ? hr : E_POINTER);
  if (auto err = configure(); !err.ok()) return err;
  if (auto err = listen(); !err.ok()) return err;
  show(visible);
  controller->put_Bounds(bounds);
  if (focusWanted && ::GetFocus() == parent)
    controller->MoveFocus(wv2::COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  hr = view->Navigate(win::wide(pageAddress(page)).c_str());
  if (FAILED(hr)) return failure("the page", hr);
  return {};
}

// A hidden page keeps running, on less memory where the runtime takes a
// memory target; one that predates it simply does not take one.
void WebView::State::show(bool shown) {
  using namespace wv2;
  controller->put_IsVisible(shown);
  ComPtr<ICoreWebView2_19> target;
  if (view && SUCCEEDED(view.As(&target)) && target)
    target->put_MemoryUsageTargetLevel(shown ? COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL
                                             : COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW);
}

// The window's content is the program's own page, not a browser: no zoom by
// the user, no status bar and no developer tools; the context menu stays
// for copying and pasting. The colour scheme is left to follow Windows'.
Status WebView::State::configure() {
  ComPtr<wv2::ICoreWebView2Settings> settings;
  HRESULT hr = view->get_Settings(&settings);
  if (FAILED(hr) || !settings) return failure("no settings", FAILED(hr) ? hr : E_POINTER);
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_AreDefaultContextMenusEnabled(TRUE);
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  return {};
}

Status WebView::State::listen() {
  using namespace wv2;
  auto self = weak_from_this();
  EventRegistrationToken token;
  HRESULT hr = view->add_WebResourceRequested(
      Callback<ICoreWebView2WebResourceRequestedEventHandler>::make(
          [self](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            auto s = self.lock();
            return s ? s->onRequest(args) : S_OK;
          })
          .Get(),
      &token);
  if (SUCCEEDED(hr))
    hr = view->AddWebResourceRequestedFilter(win::wide(std::string(pageOrigin) + "/*").c_str(),
                                             COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (SUCCEEDED(hr))
    hr = view->add_NavigationStarting(
        Callback<ICoreWebView2NavigationStartingEventHandler>::make(
            [self](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
              auto s = self.lock();
              return s ? s->onNavigation(args) : S_OK;
            })
            .Get(),
        &token);
  if (SUCCEEDED(hr))
    hr = view->add_NewWindowRequested(
        Callback<ICoreWebView2NewWindowRequestedEventHandler>::make(
            [self](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
              auto s = self.lock();
              return s ? s->onNewWindow(args) : S_OK;
            })
            .Get(),
        &token);
  if (SUCCEEDED(hr))
    hr = view->add_ProcessFailed(
        Callback<ICoreWebView2ProcessFailedEventHandler>::make(
            [self](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
              auto s = self.lock();
              return s ? s->onProcessFailed(args) : S_OK;
            })
            .Get(),
        &token);
  if (FAILED(hr)) return failure("its events", hr);
  return {};
}

HRESULT WebView::State::onRequest(wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
  pages->serve(this, env.Get(), args);
  return S_OK;
}

HRESULT WebView::State::onNavigation(wv2::ICoreWebView2NavigationStartingEventArgs* args) {
  std::string uri = takeString([&](LPWSTR* s) { return args->get_Uri(s); });
  Way way = navigation(uri, pageOrigin);
  if (way == Way::show) return S_OK;
  args->put_Cancel(TRUE);
  if (way == Way::browser) openWeb(uri);
  return S_OK;
}

// No window of the runtime's own ever opens.
HRESULT WebView::State::onNewWindow(wv2::ICoreWebView2NewWindowRequestedEventArgs* args) {
  std::string uri = takeString([&](LPWSTR* s) { return args->get_Uri(s); });
  args->put_Handled(TRUE);
  if (navigation(uri, pageOrigin) == Way::browser) openWeb(uri);
  return S_OK;
}

// A failed page would leave the window blank for as long as the app runs;
// one that is only slow keeps its state.
HRESULT WebView::State::onProcessFailed(wv2::ICoreWebView2ProcessFailedEventArgs* args) {
  using namespace wv2;
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
  if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      // Not from within the runtime's own event, whose objects are going.
      runtime->later([self = weak_from_this()] {
        if (auto s = self.lock()) s->browserGone();
      });
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      hangs = 0;
      recovery->exited(failedWhy(args));
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      if (staysHung() && view) view->Reload();
      break;
    default:
      break;  // the runtime makes up for the other processes itself
  }
  return S_OK;
}

// Counts one report of a renderer not answering; true when it has stayed
// so long enough, which starts the count anew.
bool WebView::State::staysHung() {
  ULONGLONG now = ::GetTickCount64();
  if (now - lastHang > hangGap) hangs = 0;
  lastHang = now;
  if (++hangs < hangReports) return false;
  hangs = 0;
  return true;
}

// The controller died with the browser: a new browser, a new one.
void WebView::State::browserGone() {
  auto lost = env;
  close();
  runtime->environment(lost.Get(), [self = weak_from_this()](wv2::ICoreWebView2Environment* now) {
    if (auto s = self.lock()) s->make(now);
  });
}

void WebView::State::close() {
  pages->drop(this);
  if (controller) controller->Close();
  view.Reset();
  controller.Reset();
}

std::unique_ptr<WebView> WebView::create(HWND parent, std::shared_ptr<Runtime> runtime,
                                         std::shared_ptr<WebPages> pages, const std::string& page,
                                         std::function<void(const std::string& url)> openWeb) {
  auto s = std::make_shared<State>();
  s->parent = parent;
  s->runtime = std::move(runtime);
  s->pages = std::move(pages);
  s->page = page;
  s->openWeb = std::move(openWeb);
  s->visible = ::IsWindowVisible(parent) != FALSE;
  ::GetClientRect(parent, &s->bounds);
  s->recovery = std::make_unique<RendererRecovery>(parent, s->bounds, [self = s->weak_from_this()] {
    if (auto state = self.lock(); state && state->view) state->view->Reload();
  });
  s->runtime->environment(nullptr,
                          [self = s->weak_from_this()](wv2::ICoreWebView2Environment* now) {
                            if (auto made = self.lock()) made->make(now);
                          });
  return std::unique_ptr<WebView>(new WebView(s));
}

WebView::~WebView() {
  s_->close();
}

void WebView::setVisible(bool visible) {
  s_->visible = visible;
  if (s_->controller) s_->show(visible);
}

void WebView::setBounds(RECT bounds) {
  s_->bounds = bounds;
  s_->recovery->setBounds(bounds);
  if (s_->controller) s_->controller->put_Bounds(bounds);
}

void WebView::focus() {
  s_->focusWanted = !s_->controller;
  if (s_->controller) s_->controller->MoveFocus(wv2::COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebView::parentMoved() {
  if (s_->controller) s_->controller->NotifyParentWindowPositionChanged();
}

}  // namespace orvix::shell
