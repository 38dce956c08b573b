// The program's pages in the web view: a URI scheme of its own whose
// requests the page handler answers on worker threads, streaming.
#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

#include "os/sys_linux.h"
#include "shell/gtk/shell_gtk.h"

namespace orvix::shell {
namespace {

// A request body as the web view gives it.
class StreamBody : public http::Body {
 public:
  explicit StreamBody(Own<GInputStream> in) : in_(std::move(in)) {}
  // A failed read gives -1, all the reader needs to know.
  long read(std::span<char> buf) override {
    if (!in_) return 0;
    return g_input_stream_read(in_.get(), buf.data(), buf.size(), nullptr, nullptr);
  }

 private:
  Own<GInputStream> in_;
};

// Passes an answer's body through unchanged; at its end, an answer that the
// handler cut short makes the page's read fail instead of ending it.
struct CutCheck {
  GObject parent;
  std::shared_ptr<std::atomic<bool>>* cut;
};
struct CutCheckClass {
  GObjectClass parent;
};

GConverterResult passOn(GConverter* self, const void* in, gsize inSize, void* out, gsize outSize,
                        GConverterFlags flags, gsize* read, gsize* written, GError** error) {
  if (inSize == 0 && (flags & G_CONVERTER_INPUT_AT_END)) {
    if (reinterpret_cast<CutCheck*>(self)->cut->get()->load()) {
      g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE, "the answer was cut short");
      return G_CONVERTER_ERROR;
    }
    return G_CONVERTER_FINISHED;
  }
  gsize n = std::min(inSize, outSize);
  std::memcpy(out, in, n);
  *read = *written = n;
  if (n == inSize && (flags & G_CONVERTER_FLUSH)) return G_CONVERTER_FLUSHED;
  return G_CONVERTER_CONVERTED;
}

void cutCheckConverter(GConverterIface* iface) {
  iface->convert = passOn;
  iface->reset = [](GConverter*) {};
}

G_DEFINE_TYPE_WITH_CODE(CutCheck, cut_check, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_CONVERTER, cutCheckConverter))

void cut_check_init(CutCheck* self) {
  self->cut = nullptr;
}

void cut_check_class_init(CutCheckClass* c) {
  G_OBJECT_CLASS(c)->finalize = [](GObject* self) {
    delete reinterpret_cast<CutCheck*>(self)->cut;
    G_OBJECT_CLASS(cut_check_parent_class)->finalize(self);
  };
}

// The body the web view reads: the pipe, through the check.
Own<GInputStream> bodyStream(int fd, const std::shared_ptr<std::atomic<bool>>& cut) {
  Own<CutCheck> check(static_cast<CutCheck*>(g_object_new(cut_check_get_type(), nullptr)));
  check->cut = new std::shared_ptr<std::atomic<bool>>(cut);
  Own<GInputStream> pipe(g_unix_input_stream_new(fd, TRUE));
  return Own<GInputStream>(g_converter_input_stream_new(pipe.get(), G_CONVERTER(check.get())));
}

}  // namespace

// One page request from the web view to the end of its answer.
struct WebPages::Exchange {
  explicit Exchange(WebKitURISchemeRequest* request) { g_weak_ref_init(&request_, request); }
  ~Exchange() { g_weak_ref_clear(&request_); }

  // The web view's request while it still wants an answer. On the
  // user-interface thread.
  Own<WebKitURISchemeRequest> request() {
    return Own<WebKitURISchemeRequest>(
        static_cast<WebKitURISchemeRequest*>(g_weak_ref_get(&request_)));
  }

  // Only a weak reference: the web view lets go of a request that the page
  // no longer wants, and that is how the handler learns of it.
  GWeakRef request_;
  // Asked when the web view lets go and at the end.
  std::shared_ptr<std::stop_source> stop = std::make_shared<std::stop_source>();
};

namespace {

// Ends the exchange's request when the web view lets it go before the
// answer was read to its end.
void letGo(gpointer data, GObject*) {
  std::unique_ptr<std::weak_ptr<WebPages::Exchange>> x(
      static_cast<std::weak_ptr<WebPages::Exchange>*>(data));
  if (auto live = x->lock()) live->stop->request_stop();
}

// An answer streamed to the web view: the head goes over once the status is
// known, with a pipe as its body that the handler's writes fill.
class PipeResponse : public http::Response {
 public:
  PipeResponse(std::shared_ptr<UiLoop> ui, std::shared_ptr<WebPages::Exchange> x)
      : ui_(std::move(ui)), x_(std::move(x)) {}

  void setHeader(const std::string& name, const std::string& value) override {
    if (!started_) headers_.emplace_back(name, value);
  }
  void writeHeader(int status) override {
    if (!started_) start(status);
  }
  bool write(std::string_view data) override;
  void fail() override;
  // The handler has returned: an answer that never began is an empty 200.
  void end() {
    if (!started_) start(200);
    out_.reset();
  }

 private:
  void start(int status);
  bool broken() {
    out_.reset();
    x_->stop->request_stop();
    return false;
  }
  // What wakes a write waiting on a full pipe when the page lets the request
  // go: made the first time a write has to wait, and kept for the exchange.
  int stopFd();

  std::shared_ptr<UiLoop> ui_;
  std::shared_ptr<WebPages::Exchange> x_;
  bool started_ = false;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::shared_ptr<std::atomic<bool>> cut_ = std::make_shared<std::atomic<bool>>(false);
  sys::Fd out_;
  sys::Fd gone_;
  std::optional<std::stop_callback<sys::Waker>> onStop_;  // after gone_: it goes first
};

void PipeResponse::start(int status) {
  started_ = true;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    x_->stop->request_stop();
    return;
  }
  auto in = std::make_shared<sys::Fd>(fds[0]);
  out_.reset(fds[1]);
  ::fcntl(out_.get(), F_SETFL, O_NONBLOCK);
  ui_->post([x = x_, status, headers = std::move(headers_), in, cut = cut_] {
    auto request = x->request();
    if (!request) return;  // dropping in makes the handler's writes fail
    auto body = bodyStream(in->release(), cut);
    Own<WebKitURISchemeResponse> res(webkit_uri_scheme_response_new(body.get(), -1));
    webkit_uri_scheme_response_set_status(res.get(), status, soup_status_get_phrase(status));
    // The page sees only this list once it is set, the content type too.
    SoupMessageHeaders* list = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) {
      soup_message_headers_append(list, name.c_str(), value.c_str());
      if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
        webkit_uri_scheme_response_set_content_type(res.get(), value.c_str());
      }
    }
    webkit_uri_scheme_response_set_http_headers(res.get(), list);  // takes the list
    webkit_uri_scheme_request_finish_with_response(request.get(), res.get());
  });
}

void PipeResponse::fail() {
  if (!started_) {
    started_ = true;
    ui_->post([x = x_] {
      auto request = x->request();
      if (!request) return;
      Own<GError> err(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "no answer"));
      webkit_uri_scheme_request_finish_error(request.get(), err.get());
    });
    return;
  }
  // Seen by the check once the page has read what came before.
  cut_->store(true);
  out_.reset();
}

int PipeResponse::stopFd() {
  if (gone_.get() < 0) {
    gone_.reset(::eventfd(0, EFD_CLOEXEC));
    if (gone_.get() >= 0) onStop_.emplace(x_->stop->get_token(), sys::Waker{gone_.get()});
  }
  return gone_.get();
}

bool PipeResponse::write(std::string_view data) {
  if (!started_) start(200);
  if (out_.get() < 0 || x_->stop->stop_requested()) return broken();
  while (!data.empty()) {
    ssize_t n = ::write(out_.get(), data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return broken();
    // Woken when the page lets the request go or the shell ends, so that a
    // page that stopped reading never holds a worker.
    pollfd fds[2] = {{out_.get(), POLLOUT, 0}, {stopFd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return broken();
    if (fds[1].revents) return broken();
  }
  return true;
}

}  // namespace

WebPages::WebPages(std::shared_ptr<UiLoop> ui, PageBridge& bridge)
    : ui_(std::move(ui)), bridge_(bridge) {}

void WebPages::serve(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, scheme, onRequest, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // A secure context gets the clipboard; CORS lets fetch send bodies.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

void WebPages::onRequest(WebKitURISchemeRequest* request, gpointer self) {
  auto* pages = static_cast<WebPages*>(self);
  auto req = requestAt(webkit_uri_scheme_request_get_uri(request), pageOrigin);
  if (!req) {
    Own<GError> err(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "bad address"));
    webkit_uri_scheme_request_finish_error(request, err.get());
    return;
  }
  auto x = std::make_shared<WebPages::Exchange>(request);
  g_object_weak_ref(G_OBJECT(request), letGo, new std::weak_ptr<WebPages::Exchange>(x));
  req->method = webkit_uri_scheme_request_get_http_method(request);
  req->body = std::make_unique<StreamBody>(
      Own<GInputStream>(webkit_uri_scheme_request_get_http_body(request)));
  req->cancel = x->stop->get_token();
  auto shared = std::make_shared<http::Request>(std::move(*req));
  // Refused at the end: the web view lets the request go with the page.
  pages->bridge_.submit(x->stop, [ui = pages->ui_, x, shared](const http::Handler& handler) {
    PipeResponse res(ui, x);
    handler(*shared, res);
    res.end();
  });
}

}  // namespace orvix::shell
