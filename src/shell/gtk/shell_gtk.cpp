// The window shell on GTK 3, WebKitGTK and Ayatana AppIndicator.
#include "shell/gtk/shell_gtk.h"

#include <glib-unix.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#include "base/log.h"
#include "os/os.h"
#include "shell/shell.h"

namespace orvix::shell {

// ---- the user-interface loop ----

IdleWake::~IdleWake() {
  std::lock_guard lock(mu_);
  if (source_ != 0) g_source_remove(source_);
}

bool IdleWake::wake(UiLoop& loop) {
  std::lock_guard lock(mu_);
  loop_ = &loop;
  source_ = g_idle_add_full(G_PRIORITY_DEFAULT, run, this, nullptr);
  return source_ != 0;
}

gboolean IdleWake::run(gpointer self) {
  auto* wake = static_cast<IdleWake*>(self);
  UiLoop* loop;
  {
    std::lock_guard lock(wake->mu_);
    wake->source_ = 0;
    loop = wake->loop_;
  }
  loop->drain();
  return G_SOURCE_REMOVE;
}

// ---- the application ----

namespace {

// The application's action that a click on one of its notifications runs.
const char* const noticeAction = "notice";

}  // namespace

void Shell::end() {
  life.request_stop();
  appearance.reset();
  ui->close();
}

Shell::~Shell() {
  end();
  for (guint source : signals) g_source_remove(source);
  pages.reset();
  for (auto& w : windows) {
    if (w->window) gtk_widget_destroy(GTK_WIDGET(w->window));
  }
  if (tray) removeTray(*tray);
}

namespace {

void onActivate(GApplication*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  // The first activation is run()'s own; the later ones are further starts.
  if (!std::exchange(shell->activated, true)) return;
  if (shell->secondStart) shell->secondStart();
}

void onNoticeClicked(GSimpleAction*, GVariant*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (shell->noticeClicked) shell->noticeClicked();
}

// GIO hands notifications to org.gtk.Notifications where the desktop owns
// that name (GNOME Shell, which shows the body as text), and otherwise to
// org.freedesktop.Notifications, whose servers read the body as markup:
// there the helper's text must not become bold, links or images. GIO asks
// once, at the first notification, and so does this.
bool bodyIsMarkup(GDBusConnection* bus) {
  Own<GVariant> r(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.gtk.Notifications"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      -1, nullptr, nullptr));
  if (!r) return true;
  gboolean owned = FALSE;
  g_variant_get(r.get(), "(b)", &owned);
  return !owned;
}

std::string programName() {
  auto self = os::selfPath();
  return self.ok() ? std::filesystem::path(self.value()).filename().string() : "orvix-node";
}

}  // namespace

App::App(std::unique_ptr<Shell> shell) : shell_(std::move(shell)) {}
App::~App() = default;

Result<std::unique_ptr<App>> App::start(AppOptions options) {
  if (options.ask == Ask::quit) {
    if (auto err = quitRunning(options.id, options.name); !err.ok()) return err.error();
    return std::unique_ptr<App>();
  }
  lighterWebKit();
  std::string startupId = takeStartupId();
  g_set_prgname(programName().c_str());
  if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
  // A page that goes away closes its end of an answer's pipe; the write
  // then fails instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  g_set_application_name(options.name.c_str());

  auto shell = std::make_unique<Shell>();
  shell->app.reset(gtk_application_new(options.id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  GApplication* app = G_APPLICATION(shell->app.get());
  Own<GError> err;
  if (!g_application_register(app, nullptr, into(err))) {
    // Registering asks the instance holding the identifier for its actions;
    // a frozen one lets the question time out.
    if (g_error_matches(err.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
      return Error{"the running " + options.name + " does not answer"};
    return Error{err->message};
  }
  if (g_application_get_is_remote(app)) {
    if (auto told = showRunning(app, startupId); !told.ok()) return told.error();
    return std::unique_ptr<App>();
  }
  if (!g_application_get_dbus_connection(app))
    log::print("no session bus: " + options.name + " runs as a lone instance");
  shell->secondStart = std::move(options.secondStart);
  g_signal_connect(app, "activate", G_CALLBACK(onActivate), shell.get());
  shell->noticeClicked = std::move(options.noticeClicked);
  Own<GSimpleAction> clicked(g_simple_action_new(noticeAction, nullptr));
  g_signal_connect(clicked.get(), "activate", G_CALLBACK(onNoticeClicked), shell.get());
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(clicked.get()));
  answerQuit(app);
  if (GDBusConnection* bus = g_application_get_dbus_connection(app))
    shell->appearance = std::make_unique<Appearance>(bus);

  shell->context.reset(webkit_web_context_new_ephemeral());
  // The pages are few and local: nothing is worth keeping for later.
  webkit_web_context_set_cache_model(shell->context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  shell->pages = std::make_unique<WebPages>(shell->ui, std::move(options.pages));
  shell->pages->serve(shell->context.get());
  return std::unique_ptr<App>(new App(std::move(shell)));
}

Status App::run() {
  int code = g_application_run(G_APPLICATION(shell_->app.get()), 0, nullptr);
  shell_->end();
  if (code != 0) return Error{"the application ended with status " + std::to_string(code)};
  return {};
}

void App::quit() {
  GtkApplication* app = shell_->app.get();
  shell_->ui->post([app] { g_application_quit(G_APPLICATION(app)); });
}

namespace {

gboolean onQuitSignal(gpointer app) {
  g_application_quit(G_APPLICATION(app));
  return G_SOURCE_CONTINUE;
}

}  // namespace

void App::quitOnSignals() {
  for (int sig : {SIGTERM, SIGINT})
    shell_->signals.push_back(g_unix_signal_add(sig, onQuitSignal, shell_->app.get()));
}

std::stop_token App::life() const {
  return shell_->life.get_token();
}

void App::notify(const std::string& id, const std::string& title, const std::string& body) {
  Shell* shell = shell_.get();
  shell_->ui->post([shell, id, title, body] {
    GApplication* app = G_APPLICATION(shell->app.get());
    GDBusConnection* bus = g_application_get_dbus_connection(app);
    if (!bus) return;
    if (!shell->markupBody) shell->markupBody = bodyIsMarkup(bus);
    // The title is plain text to every server.
    Own<GNotification> n(g_notification_new(title.c_str()));
    if (!body.empty()) {
      Own<gchar> text(*shell->markupBody ? g_markup_escape_text(body.c_str(), -1)
                                         : g_strdup(body.c_str()));
      g_notification_set_body(n.get(), text.get());
    }
    g_notification_set_default_action(n.get(), (std::string("app.") + noticeAction).c_str());
    g_application_send_notification(app, id.c_str(), n.get());
  });
}

Status App::open(const std::string& url) {
  return shell_->ui->ask<Status>([url] { return openWeb(url); },
                                 Error{"the application has ended"});
}

// ---- windows ----

namespace {

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* s = static_cast<Window::State*>(data);
  return s->closing() ? FALSE : TRUE;
}

void onDestroy(GtkWidget*, gpointer data) {
  auto* s = static_cast<Window::State*>(data);
  s->window = nullptr;
  s->view = nullptr;
}

gboolean onConfigure(GtkWidget* w, GdkEvent*, gpointer data) {
  auto* s = static_cast<Window::State*>(data);
  Size now;
  gtk_window_get_size(GTK_WINDOW(w), &now.width, &now.height);
  s->sizedTo(now);
  return FALSE;
}

void noMaximise(GtkWidget* w, gpointer) {
  GdkWindow* g = gtk_widget_get_window(w);
  // With ALL set, the flags that follow are the ones taken away.
  gdk_window_set_functions(g, GdkWMFunction(GDK_FUNC_ALL | GDK_FUNC_MAXIMIZE));
  gdk_window_set_decorations(g, GdkWMDecoration(GDK_DECOR_ALL | GDK_DECOR_MAXIMIZE));
}

gboolean onDecide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                  gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  Way way = navigation(uri, WebPages::origin);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && way == Way::show) return FALSE;
  webkit_policy_decision_ignore(decision);
  if (way == Way::browser) follow(uri);
  return TRUE;
}

// A crashed page would leave the window blank for as long as the app runs.
void onWebProcessGone(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(view);
}

}  // namespace

Window App::window(const WindowOptions& o) {
  auto s = std::make_shared<Window::State>();
  s->ui = shell_->ui;
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  s->window = GTK_WINDOW(w);
  gtk_window_set_application(s->window, shell_->app.get());
  gtk_window_set_title(s->window, o.title.c_str());
  gtk_window_set_default_size(s->window, o.size.width, o.size.height);
  gtk_window_set_position(s->window, GTK_WIN_POS_CENTER);
  if (o.minimum.width > 0 || o.minimum.height > 0) {
    GdkGeometry g{};
    g.min_width = o.minimum.width;
    g.min_height = o.minimum.height;
    gtk_window_set_geometry_hints(s->window, nullptr, &g, GDK_HINT_MIN_SIZE);
  }

  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell_->context.get(), nullptr));
  s->view = WEBKIT_WEB_VIEW(view);
  WebKitSettings* settings = webkit_web_view_get_settings(s->view);
  // The copy buttons write to the clipboard without waiting for a gesture.
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // The pages are plain documents: compositing only costs memory, and where
  // there is no graphics hardware it paints late.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (!o.resizable) {
    // A fixed window takes its content's size, not the default size.
    gtk_widget_set_size_request(view, o.size.width, o.size.height);
    gtk_window_set_resizable(s->window, FALSE);
  }
  if (!o.maximisable) g_signal_connect(w, "realize", G_CALLBACK(noMaximise), nullptr);
  gtk_container_add(GTK_CONTAINER(w), view);

  g_signal_connect(w, "delete-event", G_CALLBACK(onDelete), s.get());
  g_signal_connect(w, "destroy", G_CALLBACK(onDestroy), s.get());
  // Before GtkWindow's own handler, which stops the event.
  g_signal_connect(w, "configure-event", G_CALLBACK(onConfigure), s.get());
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecide), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessGone), nullptr);
  webkit_web_view_load_uri(s->view, WebPages::address(o.page).c_str());
  gtk_widget_show(view);
  if (!o.hidden) gtk_widget_show(w);
  shell_->windows.push_back(s);
  return Window(s);
}

void Window::show() {
  s_->ui->post([s = s_] {
    if (s->window) gtk_widget_show(GTK_WIDGET(s->window));
  });
}

void Window::hide() {
  s_->ui->post([s = s_] {
    if (s->window) gtk_widget_hide(GTK_WIDGET(s->window));
  });
}

namespace {

// A window that comes on screen only now is not given the focus where no
// window manager gives it, and a manager may hold it back from a window
// that no input of its own brought up; asked again once it is on screen,
// the focus is given as to a window the user asked for.
gboolean focusOnMap(GtkWidget* w, GdkEvent*, gpointer) {
  g_signal_handlers_disconnect_by_func(w, reinterpret_cast<gpointer>(focusOnMap), nullptr);
  gtk_window_present(GTK_WINDOW(w));
  return FALSE;
}

}  // namespace

void Window::focus() {
  s_->ui->post([s = s_] {
    if (!s->window) return;
    GtkWidget* w = GTK_WIDGET(s->window);
    g_signal_handlers_disconnect_by_func(w, reinterpret_cast<gpointer>(focusOnMap), nullptr);
    if (!gtk_widget_get_mapped(w))
      g_signal_connect(w, "map-event", G_CALLBACK(focusOnMap), nullptr);
    gtk_window_present(s->window);
  });
}

bool Window::visible() const {
  return s_->ui->ask<bool>(
      [s = s_] { return s->window && gtk_widget_get_visible(GTK_WIDGET(s->window)); }, false);
}

bool Window::maximised() const {
  return s_->ui->ask<bool>([s = s_] { return s->window && gtk_window_is_maximized(s->window); },
                           false);
}

bool Window::fullScreen() const {
  return s_->ui->ask<bool>(
      [s = s_] {
        GdkWindow* g = s->window ? gtk_widget_get_window(GTK_WIDGET(s->window)) : nullptr;
        return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_FULLSCREEN);
      },
      false);
}

Size Window::size() const {
  return s_->ui->ask<Size>(
      [s = s_] {
        Size now;
        if (s->window) gtk_window_get_size(s->window, &now.width, &now.height);
        return now;
      },
      Size{});
}

void Window::setSize(Size size) {
  s_->ui->post([s = s_, size] {
    if (!s->window || gtk_window_is_maximized(s->window)) return;
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(s->window));
    if (g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_FULLSCREEN)) return;
    gtk_window_resize(s->window, size.width, size.height);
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
    if (!s->window) return choice->give(Error{cancelled});
    pickFolder(s->window, title, start, choice);
  });
}

}  // namespace orvix::shell
