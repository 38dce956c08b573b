// A stand-in for the WebView2 runtime, for the Windows tests under Wine,
// built from the program's own declarations. Built as the runtime's
// EmbeddedBrowserWebView.dll below a versioned folder and registered in the
// test prefix as an installed runtime is, so that the program's own way of
// finding and entering a runtime runs; a copy named WebView2Loader.dll
// stands in for Microsoft's loader as well.
//
// Its environment, controller and web view do what the program asks of them
// as far as it asks: the controller is a child window of the parent that
// shows the page's address, Navigate and Reload raise NavigationStarting and
// then WebResourceRequested for the document. Responses are read on a thread
// of the stand-in's own once their request is settled, as the runtime does:
// the stream is marshalled there from the thread that made the response.
//
// A test steers it over a named pipe, \\.\pipe\orvix-stand-in-PID, one
// command a connection and one line of JSON back:
//   state                       what the program did: entries, controllers made
//                               and closed, and of the latest one: visibility,
//                               bounds, focus, settings, filters, navigations,
//                               new windows, reloads, the page and its loads,
//                               the memory target level last put; and whether
//                               a start or a controller's close came from
//                               within a ProcessFailed handler
//   request METHOD URI [HEX]    raises WebResourceRequested (body in hex) and
//                               gives the answer once the deferral completes
//   navigate URI                raises NavigationStarting as a user's click
//   newwindow URI               raises NewWindowRequested
//   fail KIND [COUNT [REASON [EXIT]]]
//                               raises ProcessFailed (0: the browser ended),
//                               COUNT times in a row (1 when not given), with
//                               the reason and exit code its args tell
//   refuse HRESULT COUNT        the next COUNT starts of the runtime fail with
//                               HRESULT, as a new browser that does not start
// Events are raised on the thread that entered the runtime, which must pump
// its messages meanwhile. Before the channel is there, the environment
// steers the runtime's starts: ORVIX_STAND_IN_REFUSE set to an HRESULT makes
// them fail with it (only the first ORVIX_STAND_IN_REFUSALS of them, when
// that is set), and ORVIX_STAND_IN_SLOW set to milliseconds makes each start
// take that long before it returns, pumping no messages, as a cold
// machine's runtime may. ORVIX_STAND_IN_NO_MEMORY_TARGET set makes its web
// view one that predates ICoreWebView2_19.
#include <windows.h>
// After <windows.h>, whose types these take.
#include <shlwapi.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/win32/shell_win32_webview2.h"

namespace {

using namespace orvix::shell::wv2;
using Microsoft::WRL::ComPtr;
using json = nlohmann::json;

std::string narrow(const std::wstring& w) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
  return s;
}

std::wstring wide(const std::string& s) {
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string unhex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

// A string handed out as the runtime does: the caller frees it.
HRESULT giveString(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  if (!*out) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

// '*' any run of characters, '?' one, as the runtime's filters match.
bool globMatch(const wchar_t* pattern, const wchar_t* text) {
  if (*pattern == L'\0') return *text == L'\0';
  if (*pattern == L'*')
    return globMatch(pattern + 1, text) || (*text && globMatch(pattern, text + 1));
  if (*text == L'\0') return false;
  return (*pattern == L'?' || *pattern == *text) && globMatch(pattern + 1, text + 1);
}

// One COM object of interface I.
template <class I>
class Object : public I {
 public:
  virtual ~Object() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (::IsEqualIID(iid, IID_IUnknown) || ::IsEqualIID(iid, __uuidof(I))) {
      *out = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> refs_{0};  // the first holder takes the first
};

template <class T, class... A>
ComPtr<T> make(A&&... args) {
  return ComPtr<T>(new T(std::forward<A>(args)...));
}

// ---- what the program did, read by the control thread ----

std::mutex mu;

struct ViewRecord {
  bool visible = true;
  RECT bounds{};
  int focus = 0;
  int moved = 0;
  bool closed = false;
  json settings = json::object();
  json filters = json::array();
  json navigations = json::array();
  json newWindows = json::array();
  std::string source;
  int reloads = 0;
  int loads = 0;
  json page;
  json memoryTarget;  // the level last put, none before
};

struct Record {
  json entries = json::array();
  int controllers = 0;
  bool closedDuringEvent = false;  // a controller closed from within a ProcessFailed
  std::vector<std::shared_ptr<ViewRecord>> views;
} record;

// ---- the thread that entered the runtime ----

DWORD uiThread = 0;
HWND uiWindow = nullptr;
int inFailedEvent = 0;  // the ProcessFailed handlers running now
constexpr UINT runTask = WM_APP + 1;

LRESULT CALLBACK taskProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message != runTask) return ::DefWindowProcW(window, message, w, l);
  std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(l));
  (*task)();
  return 0;
}

void takeThisThread() {
  if (uiWindow) return;
  WNDCLASSW c{};
  c.lpfnWndProc = taskProc;
  c.hInstance = ::GetModuleHandleW(nullptr);
  c.lpszClassName = L"OrvixStandInRuntime";
  ::RegisterClassW(&c);
  uiWindow = ::CreateWindowExW(0, c.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               c.hInstance, nullptr);
  uiThread = ::GetCurrentThreadId();
}

// Runs task on that thread in a later turn of its loop, as the runtime's
// asynchronous answers come.
void later(std::function<void()> task) {
  ::PostMessageW(uiWindow, runTask, 0, reinterpret_cast<LPARAM>(new std::function<void()>(task)));
}

// Runs task on that thread and waits for it: the control thread's events.
void onUi(std::function<void()> task) {
  ::SendMessageW(uiWindow, runTask, 0, reinterpret_cast<LPARAM>(new std::function<void()>(task)));
}

// ---- requests and their answers ----

// Made on the thread that entered the runtime, whose apartment the
// content belongs to; its readers marshal it from there.
class Response final : public Object<ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* body, int code, LPCWSTR phrase, LPCWSTR block)
      : content(body), status(code), reason(phrase ? phrase : L""), headers(block ? block : L"") {
    if (body) ::CoMarshalInterThreadInterfaceInStream(IID_IStream, body, &marshalled);
  }
  ~Response() override {
    if (marshalled) ::CoReleaseMarshalData(marshalled.Get());
  }
  ComPtr<IStream> content;
  ComPtr<IStream> marshalled;  // content, for one reader on another thread
  int status;
  std::wstring reason;
  std::wstring headers;
};

// One request from its event to the end of its answer.
struct Exchange {
  std::string method;
  std::string uri;
  std::string body;
  std::mutex m;
  std::condition_variable changed;
  bool matched = false;
  bool deferred = false;
  bool settled = false;
  bool completed = false;
  DWORD completedOn = 0;
  ComPtr<Response> response;

  void settle(bool complete) {
    std::lock_guard lock(m);
    if (settled) return;
    settled = true;
    completed = complete;
    if (complete) completedOn = ::GetCurrentThreadId();
    changed.notify_all();
  }

  // Waits for the request to be settled, then reads its answer whole on the
  // calling thread.
  json collect(std::chrono::milliseconds limit) {
    std::unique_lock lock(m);
    bool done = changed.wait_for(lock, limit, [this] { return settled; });
    json out{{"method", method},
             {"uri", uri},
             {"matched", matched},
             {"deferred", deferred},
             {"settled", done},
             {"completed", completed},
             {"onUiThread", completed && completedOn == uiThread},
             {"responded", static_cast<bool>(response)}};
    if (!response) return out;
    ComPtr<Response> r = response;
    lock.unlock();
    // Read on this thread, in an apartment of its own, as the runtime reads:
    // an agile stream that marshals as itself is read here directly, any
    // other through the apartment that made it.
    ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ComPtr<IStream> reader;
    if (r->marshalled)
      ::CoGetInterfaceAndReleaseStream(r->marshalled.Detach(), IID_IStream,
                                       reinterpret_cast<void**>(reader.GetAddressOf()));
    ComPtr<IUnknown> agile;
    out["agile"] =
        r->content && SUCCEEDED(r->content->QueryInterface(
                          IID_IAgileObject, reinterpret_cast<void**>(agile.GetAddressOf())));
    agile.Reset();
    out["readDirectly"] = reader && reader.Get() == r->content.Get();
    std::string got;
    bool failed = false;
    char buf[4096];
    while (reader) {
      ULONG n = 0;
      HRESULT hr = reader->Read(buf, sizeof buf, &n);
      if (FAILED(hr)) {
        failed = true;
        break;
      }
      got.append(buf, n);
      if (n == 0) break;
    }
    reader.Reset();
    ::CoUninitialize();
    if (r->content) {
      // References to the content besides the runtime's own: the program
      // keeps none of an answer it has handed over.
      r->content->AddRef();
      out["contentKeptByOthers"] = r->content->Release() - 1;
    }
    out["status"] = r->status;
    out["reason"] = narrow(r->reason);
    out["headers"] = narrow(r->headers);
    out["body"] = hex(got);
    out["bodyFailed"] = failed;
    return out;
  }
};

class Deferral final : public Object<ICoreWebView2Deferral> {
 public:
  explicit Deferral(std::shared_ptr<Exchange> x) : x_(std::move(x)) {}
  // Let go without Complete: the request is abandoned.
  ~Deferral() override { x_->settle(false); }
  HRESULT STDMETHODCALLTYPE Complete() override {
    x_->settle(true);
    return S_OK;
  }

 private:
  std::shared_ptr<Exchange> x_;
};

class Request final : public Object<ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::shared_ptr<Exchange> x) : x_(std::move(x)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return giveString(wide(x_->uri), uri); }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    return giveString(wide(x_->method), method);
  }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    if (!content) return E_POINTER;
    *content = x_->body.empty()
                   ? nullptr
                   : ::SHCreateMemStream(reinterpret_cast<const BYTE*>(x_->body.data()),
                                         static_cast<UINT>(x_->body.size()));
    return S_OK;
  }

 private:
  std::shared_ptr<Exchange> x_;
};

class RequestArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit RequestArgs(std::shared_ptr<Exchange> x) : x_(std::move(x)) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    if (!request) return E_POINTER;
    *request = make<Request>(x_).Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    std::lock_guard lock(x_->m);
    x_->response = static_cast<Response*>(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    if (!deferral) return E_POINTER;
    {
      std::lock_guard lock(x_->m);
      x_->deferred = true;
    }
    *deferral = make<Deferral>(x_).Detach();
    return S_OK;
  }

 private:
  std::shared_ptr<Exchange> x_;
};

// ---- navigation events ----

class NavigationArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(std::wstring to) : uri(std::move(to)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return giveString(uri, out); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL c) override {
    cancel = c != FALSE;
    return S_OK;
  }
  std::wstring uri;
  bool cancel = false;
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring to) : uri(std::move(to)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return giveString(uri, out); }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL h) override {
    handled = h != FALSE;
    return S_OK;
  }
  std::wstring uri;
  bool handled = false;
};

class FailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs2> {
 public:
  FailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind, COREWEBVIEW2_PROCESS_FAILED_REASON reason,
             int exitCode)
      : kind_(kind), reason_(reason), exitCode_(exitCode) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out && ::IsEqualIID(iid, __uuidof(ICoreWebView2ProcessFailedEventArgs))) {
      *out = static_cast<ICoreWebView2ProcessFailedEventArgs*>(this);
      AddRef();
      return S_OK;
    }
    return Object::QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    if (!kind) return E_POINTER;
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* reason) override {
    if (!reason) return E_POINTER;
    *reason = reason_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ExitCode(int* exitCode) override {
    if (!exitCode) return E_POINTER;
    *exitCode = exitCode_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
  COREWEBVIEW2_PROCESS_FAILED_REASON reason_;
  int exitCode_;
};

// ---- settings, web view, controller, environment ----

class Settings final : public Object<ICoreWebView2Settings> {
 public:
  explicit Settings(std::shared_ptr<ViewRecord> rec) : rec_(std::move(rec)) {}
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return put("statusBar", v); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return put("devTools", v); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override {
    return put("contextMenus", v);
  }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override {
    return put("zoomControl", v);
  }

 private:
  HRESULT put(const char* name, BOOL v) {
    std::lock_guard lock(mu);
    rec_->settings[name] = v != FALSE;
    return S_OK;
  }
  std::shared_ptr<ViewRecord> rec_;
};

template <class H>
class Handlers {
 public:
  HRESULT add(H* h, EventRegistrationToken* token) {
    if (!h || !token) return E_POINTER;
    token->value = ++next_;
    list_[token->value] = h;
    return S_OK;
  }
  // A copy: a handler may change the list while it runs.
  std::vector<ComPtr<H>> all() const {
    std::vector<ComPtr<H>> out;
    for (const auto& [token, h] : list_) out.push_back(h);
    return out;
  }
  void clear() { list_.clear(); }

 private:
  INT64 next_ = 0;
  std::map<INT64, ComPtr<H>> list_;
};

class View;
std::vector<View*> liveViews;  // on the user-interface thread

bool hasMemoryTarget() {
  return ::GetEnvironmentVariableW(L"ORVIX_STAND_IN_NO_MEMORY_TARGET", nullptr, 0) == 0;
}

class View final : public Object<ICoreWebView2_19> {
 public:
  View(std::shared_ptr<ViewRecord> rec, HWND child)
      : rec_(std::move(rec)), child_(child), settings_(make<Settings>(rec_)) {
    liveViews.push_back(this);
  }
  ~View() override { std::erase(liveViews, this); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (::IsEqualIID(iid, __uuidof(ICoreWebView2))) {
      *out = static_cast<ICoreWebView2*>(this);
      AddRef();
      return S_OK;
    }
    if (::IsEqualIID(iid, __uuidof(ICoreWebView2_19)) && !hasMemoryTarget()) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    return Object::QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE
  get_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL* level) override {
    if (!level) return E_POINTER;
    std::lock_guard lock(mu);
    *level = rec_->memoryTarget == "low" ? COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW
                                         : COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL level) override {
    if (level != COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL &&
        level != COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW)
      return E_INVALIDARG;
    std::lock_guard lock(mu);
    rec_->memoryTarget = level == COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW ? "low" : "normal";
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    if (!settings) return E_POINTER;
    return settings_.CopyTo(settings);
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (!uri) return E_INVALIDARG;
    ComPtr<View> self(this);
    later([self, to = std::wstring(uri)] { self->go(to); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* token) override {
    return navigation_.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* token) override {
    return failed_.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    std::wstring source;
    {
      std::lock_guard lock(mu);
      ++rec_->reloads;
      source = wide(rec_->source);
    }
    ComPtr<View> self(this);
    later([self, source] { self->go(source); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* token) override {
    return newWindow_.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* token) override {
    return requested_.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    if (!uri) return E_INVALIDARG;
    filters_.emplace_back(uri, context);
    std::lock_guard lock(mu);
    rec_->filters.push_back({narrow(uri), static_cast<int>(context)});
    return S_OK;
  }

  // The controller's Close: no events from now on.
  void close() {
    closed_ = true;
    navigation_.clear();
    failed_.clear();
    newWindow_.clear();
    requested_.clear();
  }

  // A navigation to uri: NavigationStarting, then the document's request,
  // whose answer is read on a thread of its own.
  bool go(const std::wstring& uri) {
    if (closed_ || startNavigation(uri)) return true;
    {
      std::lock_guard lock(mu);
      rec_->source = narrow(uri);
    }
    auto x = exchange("GET", narrow(uri), "");
    request(x, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
    std::thread([x, rec = rec_, child = child_] {
      json page = x->collect(std::chrono::seconds(30));
      std::string shown = "WebView2 stand-in\n" + x->uri + "\n" +
                          (page.contains("status") ? std::to_string(page["status"].get<int>())
                                                   : std::string("no answer"));
      {
        std::lock_guard lock(mu);
        rec->page = page;
        ++rec->loads;
      }
      later([child, shown] { ::SetWindowTextW(child, wide(shown).c_str()); });
    }).detach();
    return false;
  }

  // Raises NavigationStarting; whether the program cancelled it.
  bool startNavigation(const std::wstring& uri) {
    auto args = make<NavigationArgs>(uri);
    for (auto& h : navigation_.all()) h->Invoke(this, args.Get());
    std::lock_guard lock(mu);
    rec_->navigations.push_back({{"uri", narrow(uri)}, {"cancelled", args->cancel}});
    return args->cancel;
  }

  bool newWindow(const std::wstring& uri) {
    auto args = make<NewWindowArgs>(uri);
    for (auto& h : newWindow_.all()) h->Invoke(this, args.Get());
    std::lock_guard lock(mu);
    rec_->newWindows.push_back({{"uri", narrow(uri)}, {"handled", args->handled}});
    return args->handled;
  }

  void fail(COREWEBVIEW2_PROCESS_FAILED_KIND kind, COREWEBVIEW2_PROCESS_FAILED_REASON reason,
            int exitCode) {
    auto args = make<FailedArgs>(kind, reason, exitCode);
    ++inFailedEvent;
    for (auto& h : failed_.all()) h->Invoke(this, args.Get());
    --inFailedEvent;
  }

  static std::shared_ptr<Exchange> exchange(std::string method, std::string uri, std::string body) {
    auto x = std::make_shared<Exchange>();
    x->method = std::move(method);
    x->uri = std::move(uri);
    x->body = std::move(body);
    return x;
  }

  // Raises WebResourceRequested when a filter takes the request; one that
  // none takes would go to the network, and is settled unanswered.
  void request(const std::shared_ptr<Exchange>& x, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    std::wstring uri = wide(x->uri);
    for (const auto& [pattern, wanted] : filters_) {
      bool kind = wanted == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || wanted == context;
      if (kind && globMatch(pattern.c_str(), uri.c_str())) x->matched = true;
    }
    if (closed_ || !x->matched) return x->settle(false);
    {
      auto args = make<RequestArgs>(x);
      for (auto& h : requested_.all()) h->Invoke(this, args.Get());
    }
    bool deferred;
    {
      std::lock_guard lock(x->m);
      deferred = x->deferred;
    }
    if (!deferred) x->settle(true);
  }

 private:
  std::shared_ptr<ViewRecord> rec_;
  HWND child_;
  ComPtr<Settings> settings_;
  bool closed_ = false;
  std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_;
  Handlers<ICoreWebView2ProcessFailedEventHandler> failed_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> newWindow_;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> requested_;
};

class Controller final : public Object<ICoreWebView2Controller> {
 public:
  explicit Controller(HWND parent) : rec_(std::make_shared<ViewRecord>()) {
    child_ =
        ::CreateWindowExW(0, L"STATIC", L"WebView2 stand-in", WS_CHILD | WS_VISIBLE | SS_CENTER, 0,
                          0, 0, 0, parent, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    view_ = make<View>(rec_, child_);
    std::lock_guard lock(mu);
    ++record.controllers;
    record.views.push_back(rec_);
  }
  // Its last reference closes it, as the runtime's does.
  ~Controller() override { Close(); }

  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    ::ShowWindow(child_, visible ? SW_SHOWNA : SW_HIDE);
    std::lock_guard lock(mu);
    rec_->visible = visible != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    ::MoveWindow(child_, bounds.left, bounds.top, bounds.right - bounds.left,
                 bounds.bottom - bounds.top, TRUE);
    std::lock_guard lock(mu);
    rec_->bounds = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    ::SetFocus(child_);
    std::lock_guard lock(mu);
    ++rec_->focus;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    std::lock_guard lock(mu);
    ++rec_->moved;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    if (!view_) return S_OK;
    view_->close();
    view_.Reset();
    ::DestroyWindow(child_);
    std::lock_guard lock(mu);
    rec_->closed = true;
    if (inFailedEvent > 0) record.closedDuringEvent = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    if (!view) return E_POINTER;
    if (!view_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    return view_.CopyTo(view);
  }

 private:
  std::shared_ptr<ViewRecord> rec_;
  HWND child_;
  ComPtr<View> view_;
};

class Environment final : public Object<ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (!handler) return E_POINTER;
    if (!::IsWindow(parent)) return E_INVALIDARG;
    if (ended) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
    later([done, parent] { done->Invoke(S_OK, make<Controller>(parent).Get()); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override {
    if (!response) return E_POINTER;
    *response = make<Response>(content, status, reason, headers).Detach();
    return S_OK;
  }

  bool ended = false;  // its browser process has ended
};

std::vector<ComPtr<Environment>> environments;

// How the runtime's next starts fail: with what, and how many of them
// (below 0: every one).
struct Refusal {
  HRESULT with = S_OK;
  int left = 0;
};

Refusal refusal;  // under mu

// Set from the environment at the first start.
Refusal refusalOfEnvironment() {
  char text[32] = {};
  if (::GetEnvironmentVariableA("ORVIX_STAND_IN_REFUSE", text, sizeof text) == 0) return {};
  Refusal r{static_cast<HRESULT>(std::strtoul(text, nullptr, 0)), -1};
  char count[16] = {};
  if (::GetEnvironmentVariableA("ORVIX_STAND_IN_REFUSALS", count, sizeof count) > 0)
    r.left = std::atoi(count);
  return r;
}

// The failure this start is to give, S_OK for none.
HRESULT refused() {
  std::lock_guard lock(mu);
  if (refusal.left == 0) return S_OK;
  if (refusal.left > 0) --refusal.left;
  return refusal.with;
}

// ---- the control channel ----

View* latestView() {
  return liveViews.empty() ? nullptr : liveViews.back();
}

json state() {
  std::lock_guard lock(mu);
  auto closed = std::count_if(record.views.begin(), record.views.end(),
                              [](const auto& v) { return v->closed; });
  json out{{"entries", record.entries},
           {"controllers", record.controllers},
           {"closedViews", closed},
           {"closedDuringEvent", record.closedDuringEvent}};
  if (record.views.empty()) return out;
  const ViewRecord& v = *record.views.back();
  out["view"] = {{"visible", v.visible},
                 {"bounds", {v.bounds.left, v.bounds.top, v.bounds.right, v.bounds.bottom}},
                 {"focus", v.focus},
                 {"moved", v.moved},
                 {"closed", v.closed},
                 {"settings", v.settings},
                 {"filters", v.filters},
                 {"navigations", v.navigations},
                 {"newWindows", v.newWindows},
                 {"source", v.source},
                 {"reloads", v.reloads},
                 {"loads", v.loads},
                 {"page", v.page},
                 {"memoryTarget", v.memoryTarget}};
  return out;
}

json command(const std::string& line) {
  std::istringstream in(line);
  std::string verb, a, b, c, d;
  in >> verb >> a >> b >> c >> d;
  if (verb == "state") return state();
  if (verb == "request") {
    auto x = View::exchange(a, b, unhex(c));
    bool viewed = false;
    onUi([&] {
      if (View* v = latestView()) {
        viewed = true;
        v->request(x, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH);
      }
    });
    if (!viewed) return {{"error", "no web view"}};
    return x->collect(std::chrono::seconds(20));
  }
  if (verb == "navigate") {
    json out{{"error", "no web view"}};
    onUi([&] {
      if (View* v = latestView()) out = {{"cancelled", v->go(wide(a))}};
    });
    return out;
  }
  if (verb == "newwindow") {
    json out{{"error", "no web view"}};
    onUi([&] {
      if (View* v = latestView()) out = {{"handled", v->newWindow(wide(a))}};
    });
    return out;
  }
  if (verb == "fail") {
    auto kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(std::stoi(a));
    int count = b.empty() ? 1 : std::stoi(b);
    auto reason = static_cast<COREWEBVIEW2_PROCESS_FAILED_REASON>(
        c.empty() ? COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED : std::stoi(c));
    int exitCode = d.empty() ? 0 : static_cast<int>(std::stoll(d, nullptr, 0));
    for (int i = 0; i < count; ++i) {
      onUi([&] {
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
          for (auto& env : environments) env->ended = true;
          for (View* v : std::vector<View*>(liveViews)) v->fail(kind, reason, exitCode);
        } else if (View* v = latestView()) {
          v->fail(kind, reason, exitCode);
        }
      });
    }
    return json::object();
  }
  if (verb == "refuse") {
    std::lock_guard lock(mu);
    refusal = {static_cast<HRESULT>(std::strtoul(a.c_str(), nullptr, 0)), std::stoi(b)};
    return json::object();
  }
  return {{"error", "unknown command: " + line}};
}

void serveControl() {
  std::wstring name = L"\\\\.\\pipe\\orvix-stand-in-" + std::to_wstring(::GetCurrentProcessId());
  for (;;) {
    HANDLE pipe = ::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_DUPLEX,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 1 << 16,
        1 << 16, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return;
    if (::ConnectNamedPipe(pipe, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED) {
      std::string line;
      char ch;
      DWORD n = 0;
      while (::ReadFile(pipe, &ch, 1, &n, nullptr) && n == 1 && ch != '\n') line.push_back(ch);
      std::string reply = command(line).dump() + "\n";
      DWORD written = 0;
      ::WriteFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr);
      ::FlushFileBuffers(pipe);
      ::DisconnectNamedPipe(pipe);
    }
    ::CloseHandle(pipe);
  }
}

// ---- the entry points ----

HRESULT start(const char* entry, int kind, PCWSTR browserFolder, PCWSTR userDataFolder,
              ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  takeThisThread();
  static std::once_flag control;
  std::call_once(control, [] {
    {
      std::lock_guard lock(mu);
      refusal = refusalOfEnvironment();
    }
    std::thread(serveControl).detach();
  });
  char slow[16] = {};
  if (::GetEnvironmentVariableA("ORVIX_STAND_IN_SLOW", slow, sizeof slow) > 0)
    ::Sleep(static_cast<DWORD>(std::atoi(slow)));
  {
    std::lock_guard lock(mu);
    record.entries.push_back({{"entry", entry},
                              {"runtimeKind", kind},
                              {"browserFolder", browserFolder ? narrow(browserFolder) : ""},
                              {"userDataFolder", userDataFolder ? narrow(userDataFolder) : ""},
                              {"duringEvent", inFailedEvent > 0}});
  }
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
  if (HRESULT hr = refused(); FAILED(hr)) {
    later([done, hr] { done->Invoke(hr, nullptr); });
    return S_OK;
  }
  auto env = make<Environment>();
  environments.push_back(env);
  later([done, env] { done->Invoke(S_OK, env.Get()); });
  return S_OK;
}

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, RuntimeKind kind, PCWSTR userDataFolder, IUnknown*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return start("internal", static_cast<int>(kind), nullptr, userDataFolder, handler);
}

__declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return start("loader", -1, browserExecutableFolder, userDataFolder, handler);
}

__declspec(dllexport) HRESULT STDMETHODCALLTYPE DllCanUnloadNow() {
  return S_FALSE;
}
}
