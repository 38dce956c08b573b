// The floor of the desktop stack: a bare GTK window with one WebKit view that
// shows the dashboard page, served from the same compiled-in assets and the
// same local API against the same helper socket as the app, and nothing
// else: no application object on the bus, no tray, no background tasks, no
// worker pool. bench/desktop_bench.py sets it beside orvix-node.
//
// It differs from the app's shell only where a floor must: each request is
// answered on a thread of its own and its answer is held whole, not streamed.
//
//   orvix-bare-window [--hidden] [--accel=default|never]
//                     [--cache=viewer|browser|document] [--ephemeral]
//                     [--memory-limit=MB] [--timing]
//
// Closing the window hides it, as the app's does; SIGUSR1 shows it again, as
// the app's second start does; SIGTERM ends it.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/assets.h"
#include "core/helper.h"
#include "os/os.h"

namespace {

struct Options {
  bool hidden = false;
  bool accelDefault = true;
  WebKitCacheModel cache = WEBKIT_CACHE_MODEL_WEB_BROWSER;
  bool ephemeral = false;
  unsigned memoryLimit = 0;  // MB; 0: WebKit's own
  bool timing = false;
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--hidden") {
      o.hidden = true;
    } else if (a == "--accel=default" || a == "--accel=never") {
      o.accelDefault = a == "--accel=default";
    } else if (a == "--cache=viewer") {
      o.cache = WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER;
    } else if (a == "--cache=browser") {
      o.cache = WEBKIT_CACHE_MODEL_WEB_BROWSER;
    } else if (a == "--cache=document") {
      o.cache = WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER;
    } else if (a == "--ephemeral") {
      o.ephemeral = true;
    } else if (a.starts_with("--memory-limit=")) {
      o.memoryLimit = static_cast<unsigned>(std::atoi(argv[i] + 15));
    } else if (a == "--timing") {
      o.timing = true;
    } else {
      return false;
    }
  }
  return true;
}

// Milestones on the monotonic clock, to set beside an outside observer's.
bool timing = false;
void mark(const char* what) {
  if (!timing) return;
  std::printf("%s %.1f\n", what, static_cast<double>(g_get_monotonic_time()) / 1000.0);
  std::fflush(stdout);
}

orvix::http::Handler pages;

// One answer, held whole, finished on the user-interface thread.
struct Answer {
  WebKitURISchemeRequest* request;
  orvix::http::RecordedResponse res;
};

gboolean finish(gpointer data) {
  std::unique_ptr<Answer> a(static_cast<Answer*>(data));
  if (a->res.failed || a->res.status == 0) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "no answer");
    webkit_uri_scheme_request_finish_error(a->request, err);
    g_error_free(err);
  } else {
    std::string& body = a->res.body;
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* in = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(in, g_bytes_get_size(bytes));
    webkit_uri_scheme_response_set_status(r, a->res.status, soup_status_get_phrase(a->res.status));
    // The document's own type comes from the response, the page's from the list.
    SoupMessageHeaders* list = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : a->res.headers) {
      soup_message_headers_append(list, name.c_str(), value.c_str());
      if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
        webkit_uri_scheme_response_set_content_type(r, value.c_str());
      }
    }
    webkit_uri_scheme_response_set_http_headers(r, list);
    webkit_uri_scheme_request_finish_with_response(a->request, r);
    g_object_unref(r);
    g_object_unref(in);
    g_bytes_unref(bytes);
  }
  g_object_unref(a->request);
  return G_SOURCE_REMOVE;
}

class StreamBody : public orvix::http::Body {
 public:
  explicit StreamBody(GInputStream* in) : in_(in) {}
  ~StreamBody() override {
    if (in_) g_object_unref(in_);
  }
  long read(std::span<char> buf) override {
    return in_ ? g_input_stream_read(in_, buf.data(), buf.size(), nullptr, nullptr) : 0;
  }

 private:
  GInputStream* in_;
};

void onRequest(WebKitURISchemeRequest* request, gpointer) {
  auto req = std::make_shared<orvix::http::Request>();
  req->method = webkit_uri_scheme_request_get_http_method(request);
  req->body = std::make_unique<StreamBody>(webkit_uri_scheme_request_get_http_body(request));
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  if (uri) {
    req->path = orvix::http::unescape(g_uri_get_path(uri), false).value_or("");
    if (const char* q = g_uri_get_query(uri)) req->query = q;
    g_uri_unref(uri);
  }
  if (!req->path.starts_with("/")) req->path = "/" + req->path;
  auto* a = new Answer{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), {}};
  std::thread([req, a] {
    pages(*req, a->res);
    g_idle_add(finish, a);
  }).detach();
}

gboolean onDelete(GtkWidget* w, GdkEvent*, gpointer) {
  gtk_widget_hide(w);
  return TRUE;
}

void onLoad(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) mark("committed");
  if (event != WEBKIT_LOAD_FINISHED) return;
  mark("finished");
  // The frame after the one in progress is the first that surely holds the page.
  gtk_widget_add_tick_callback(
      GTK_WIDGET(view),
      [](GtkWidget*, GdkFrameClock*, gpointer) -> gboolean {
        static int frames = 0;
        if (++frames < 2) return G_SOURCE_CONTINUE;
        mark("frame");
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

gboolean onShowAgain(gpointer window) {
  gtk_window_present(GTK_WINDOW(window));
  return G_SOURCE_CONTINUE;
}

gboolean onTerm(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

WebKitWebContext* context(const Options& o) {
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  if (o.memoryLimit > 0) {
    // The network process takes its settings from the data manager, before it starts.
    webkit_memory_pressure_settings_set_memory_limit(pressure, o.memoryLimit);
    webkit_website_data_manager_set_memory_pressure_settings(pressure);
  }
  WebKitWebsiteDataManager* data =
      o.ephemeral
          ? webkit_website_data_manager_new_ephemeral()
          : WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, nullptr));
  auto* c = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                   o.memoryLimit > 0 ? "memory-pressure-settings" : nullptr, pressure, nullptr));
  g_object_unref(data);
  webkit_memory_pressure_settings_free(pressure);
  webkit_web_context_set_cache_model(c, o.cache);
  webkit_web_context_register_uri_scheme(c, "orvix", onRequest, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(c);
  webkit_security_manager_register_uri_scheme_as_secure(security, "orvix");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "orvix");
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(
        stderr,
        "usage: orvix-bare-window [--hidden] [--accel=default|never] "
        "[--cache=viewer|browser|document] [--ephemeral] [--memory-limit=MB] [--timing]\n");
    return 2;
  }
  timing = o.timing;
  mark("exec");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "orvix-bare-window: cannot open the display\n");
    return 1;
  }
  const char* sock = std::getenv("ORVIX_HELPER_SOCK");
  auto helper = orvix::newHelper(sock && sock[0] ? sock : orvix::os::defaultSocket(), nullptr);
  pages = helper->routes(orvix::http::fileServer(orvix::assets()));

  WebKitWebContext* c = context(o);
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), "Orvix Node");
  gtk_window_set_default_size(GTK_WINDOW(w), 480, 565);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", c, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  if (!o.accelDefault) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(w), view);
  g_signal_connect(w, "delete-event", G_CALLBACK(onDelete), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoad), nullptr);
  g_unix_signal_add(SIGTERM, onTerm, nullptr);
  g_unix_signal_add(SIGUSR1, onShowAgain, w);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "orvix://app/");
  gtk_widget_show(view);
  if (!o.hidden) gtk_widget_show(w);
  gtk_main();
  return 0;
}
