// The program's pages in the web view: each request to the pages' origin
// goes to the page handler on a worker; its answer is gathered whole and
// handed to the runtime on the user-interface thread.
//
// The runtime reads a response's content on a thread of its own and takes
// it for whole once the deferral completes, so an answer cannot be streamed
// as it is made, as on Linux: it is gathered (the handlers cap what they
// pass on at 4 MiB, and so does this) and handed over as a stream of ours
// whose read fails where a cut answer ended.
#include "shell/win32/shell_win32_webview_pages.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

namespace orvix::shell {
namespace {

// The most a request's or an answer's body may hold.
constexpr size_t bodyCap = 4 << 20;

// A body held whole; when it was cut, reading fails after what it holds.
class HeldBody : public http::Body {
 public:
  HeldBody(std::string data, bool cut) : data_(std::move(data)), cut_(cut) {}
  long read(std::span<char> buf) override {
    size_t n = std::min(buf.size(), data_.size() - at_);
    if (n == 0 && cut_ && !buf.empty()) return -1;
    std::memcpy(buf.data(), data_.data() + at_, n);
    at_ += n;
    return static_cast<long>(n);
  }

 private:
  std::string data_;
  bool cut_;
  size_t at_ = 0;
};

// The answer's content as the runtime reads it, on its own thread. Made on
// the user-interface thread, whose apartment would otherwise have every
// read of another thread marshalled through its message loop: the stream
// is agile, and marshals as the plain pointer it is (the free-threaded
// marshaler), as the runtime asks of the streams it is given.
class AnswerStream final : public Unknown<AnswerStream, IStream> {
 public:
  AnswerStream(std::string data, bool cut) : data_(std::move(data)), cut_(cut) {
    // Without it the stream still works, marshalled the standard way.
    if (FAILED(::CoCreateFreeThreadedMarshaler(static_cast<IStream*>(this), &marshaler_)))
      marshaler_.Reset();
  }

  static bool offers(REFIID iid) {
    return ::IsEqualIID(iid, IID_ISequentialStream) || ::IsEqualIID(iid, IID_IStream) ||
           ::IsEqualIID(iid, IID_IAgileObject);
  }
  HRESULT other(REFIID iid, void** out) {
    if (::IsEqualIID(iid, IID_IMarshal) && marshaler_) return marshaler_->QueryInterface(iid, out);
    return E_NOINTERFACE;
  }

  HRESULT STDMETHODCALLTYPE Read(void* into, ULONG want, ULONG* got) override {
    if (got) *got = 0;
    if (!into && want > 0) return STG_E_INVALIDPOINTER;
    std::lock_guard lock(mu_);
    ULONGLONG left = at_ < data_.size() ? data_.size() - at_ : 0;
    ULONG n = static_cast<ULONG>(std::min<ULONGLONG>(want, left));
    // The bytes that came are read first; only the read past them fails.
    if (n == 0 && want > 0 && cut_) return E_FAIL;
    std::memcpy(into, data_.data() + at_, n);
    at_ += n;
    if (got) *got = n;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* now) override {
    std::lock_guard lock(mu_);
    LONGLONG base = origin == STREAM_SEEK_SET   ? 0
                    : origin == STREAM_SEEK_CUR ? static_cast<LONGLONG>(at_)
                    : origin == STREAM_SEEK_END ? static_cast<LONGLONG>(data_.size())
                                                : -1;
    if (base < 0 || base + move.QuadPart < 0) return STG_E_INVALIDFUNCTION;
    at_ = static_cast<ULONGLONG>(base + move.QuadPart);
    if (now) now->QuadPart = at_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = data_.size();
    stat->grfMode = STGM_READ;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override {
    return STG_E_ACCESSDENIED;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                   ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  ComPtr<IUnknown> marshaler_;  // the free-threaded marshaler, aggregated
  const std::string data_;
  const bool cut_;
  std::mutex mu_;  // a read or a seek at a time, whatever their threads
  ULONGLONG at_ = 0;
};

// The request's body, read whole here: its stream is the runtime's, for
// the thread of the event alone.
std::unique_ptr<http::Body> requestBody(wv2::ICoreWebView2WebResourceRequest* request) {
  ComPtr<IStream> content;
  if (FAILED(request->get_Content(&content)) || !content)
    return std::make_unique<http::StringBody>("");
  std::string data;
  char buf[16384];
  for (;;) {
    ULONG got = 0;
    HRESULT hr = content->Read(buf, sizeof buf, &got);
    if (FAILED(hr)) return std::make_unique<HeldBody>(std::move(data), true);
    if (data.size() + got > bodyCap) {
      data.append(buf, bodyCap - data.size());
      return std::make_unique<HeldBody>(std::move(data), true);
    }
    data.append(buf, got);
    if (got == 0 || hr == S_FALSE) return std::make_unique<HeldBody>(std::move(data), false);
  }
}

// The request as the handler takes it; none when its address is not one of
// the pages'.
std::optional<http::Request> pageRequest(wv2::ICoreWebView2WebResourceRequest* request) {
  auto req = requestAt(takeString([&](LPWSTR* s) { return request->get_Uri(s); }), pageOrigin);
  if (!req) return std::nullopt;
  req->method = takeString([&](LPWSTR* s) { return request->get_Method(s); });
  req->body = requestBody(request);
  return req;
}

// An answer of the shell's own, in plain text.
http::RecordedResponse refusal(int status, const std::string& text) {
  http::RecordedResponse a;
  a.setHeader("Content-Type", "text/plain; charset=utf-8");
  a.writeHeader(status);
  a.write(text + "\n");
  return a;
}

std::wstring headerBlock(const http::RecordedResponse& answer) {
  std::string block;
  for (const auto& [name, value] : answer.headers) block += name + ": " + value + "\r\n";
  return win::wide(block);
}

// Hands a whole answer to the runtime: its response made in env and set on
// args. A cut answer's body reads as far as it came, then fails; one that
// never began is an empty 200.
void respond(wv2::ICoreWebView2Environment* env,
             wv2::ICoreWebView2WebResourceRequestedEventArgs* args, http::RecordedResponse answer) {
  // The runtime has no way to give no answer at all; the nearest the page
  // can tell apart is an error status whose body cannot be read.
  bool headless = answer.failed && answer.status == 0;
  int status = headless ? 502 : answer.status == 0 ? 200 : answer.status;
  if (headless) answer.headers.clear();
  ComPtr<IStream> content(new AnswerStream(std::move(answer.body), answer.failed));
  ComPtr<wv2::ICoreWebView2WebResourceResponse> response;
  HRESULT hr = env->CreateWebResourceResponse(content.Get(), status,
                                              win::wide(http::statusPhrase(status)).c_str(),
                                              headerBlock(answer).c_str(), &response);
  if (SUCCEEDED(hr)) args->put_Response(response.Get());
}

}  // namespace

// The name is under .invalid, which no resolver answers: were a request ever
// to reach the network, it would go nowhere.
const std::string_view pageOrigin = "https://orvix.invalid";

WebPages::WebPages(PageBridge& bridge, std::function<void(std::function<void()>)> post)
    : bridge_(bridge), post_(std::move(post)) {}

void WebPages::serve(const void* view, wv2::ICoreWebView2Environment* env,
                     wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
  // Every request to the pages' origin gets an answer here: one let
  // through would go out to the network.
  ComPtr<wv2::ICoreWebView2WebResourceRequest> request;
  std::optional<http::Request> req;
  if (SUCCEEDED(args->get_Request(&request)) && request) req = pageRequest(request.Get());
  if (!req) return respond(env, args, refusal(400, "bad address"));
  Waiting w{view, env, args, nullptr, std::make_shared<std::stop_source>()};
  if (FAILED(args->GetDeferral(&w.deferral)) || !w.deferral)
    return respond(env, args, refusal(503, "the answer cannot wait"));
  req->cancel = w.stop->get_token();
  auto shared = std::make_shared<http::Request>(std::move(*req));
  uint64_t id = next_++;
  bool taken = bridge_.submit(
      w.stop, [post = post_, self = weak_from_this(), id, shared](const http::Handler& handler) {
        http::RecordedResponse res(bodyCap, shared->cancel);
        handler(*shared, res);
        post([self, id, answer = std::move(res)]() mutable {
          if (auto pages = self.lock()) pages->answer(id, std::move(answer));
        });
      });
  if (!taken) {
    respond(env, args, refusal(503, "the program is ending"));
    w.deferral->Complete();
    return;
  }
  waiting_.emplace(id, std::move(w));
}

void WebPages::answer(uint64_t id, http::RecordedResponse answer) {
  auto it = waiting_.find(id);
  if (it == waiting_.end()) return;
  Waiting w = std::move(it->second);
  waiting_.erase(it);
  respond(w.env.Get(), w.args.Get(), std::move(answer));
  w.deferral->Complete();
}

void WebPages::drop(const void* view) {
  std::erase_if(waiting_, [view](auto& entry) {
    if (entry.second.view != view) return false;
    entry.second.stop->request_stop();
    return true;
  });
}

}  // namespace orvix::shell
