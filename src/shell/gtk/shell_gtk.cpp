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

std::unique_ptr<Wake> makeWake(const Shell&) {
  return std::make_unique<IdleWake>();
}

// ---- the application ----

const std::string_view pageOrigin = "orvix://app";

namespace {

// The application's action that a click on one of its notifications runs.
const char* const noticeAction = "notice";

void onActivate(GApplication*, gpointer data) {
  auto* form = static_cast<FormApp*>(data);
  // The first activation is run()'s own; the later ones are further starts.
  if (!std::exchange(form->activated, true)) return;
  startedAgain(*form->shell);
}

void onNoticeClicked(GSimpleAction*, GVariant*, gpointer data) {
  noticeClicked(*static_cast<Shell*>(data));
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

GApplication* gapp(Shell& shell) {
  return G_APPLICATION(shell.form->app.get());
}

}  // namespace

void CloseApp::operator()(FormApp* form) const {
  for (guint source : form->signals) g_source_remove(source);
  delete form;
}

Result<bool> openApp(Shell& shell, const AppOptions& options) {
  lighterWebKit();
  std::string startupId = takeStartupId();
  g_set_prgname(programName().c_str());
  if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
  // A page that goes away closes its end of an answer's pipe; the write
  // then fails instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  g_set_application_name(options.name.c_str());

  shell.form.reset(new FormApp);
  FormApp& form = *shell.form;
  form.shell = &shell;
  form.app.reset(gtk_application_new(options.id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  GApplication* app = G_APPLICATION(form.app.get());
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
    return false;
  }
  if (!g_application_get_dbus_connection(app))
    log::print("no session bus: " + options.name + " runs as a lone instance");
  g_signal_connect(app, "activate", G_CALLBACK(onActivate), &form);
  Own<GSimpleAction> clicked(g_simple_action_new(noticeAction, nullptr));
  g_signal_connect(clicked.get(), "activate", G_CALLBACK(onNoticeClicked), &shell);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(clicked.get()));
  answerQuit(app);
  if (GDBusConnection* bus = g_application_get_dbus_connection(app))
    form.appearance = std::make_unique<Appearance>(bus);
  // The middle ends the run (quit, or the last window gone without a tray),
  // not the count of GTK's windows.
  g_application_hold(app);

  form.context.reset(webkit_web_context_new_ephemeral());
  loadWebProcessExtension(form.context.get());
  // The pages are few and local: nothing is worth keeping for later.
  webkit_web_context_set_cache_model(form.context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  form.pages = std::make_unique<WebPages>(shell.ui, *shell.pages);
  form.pages->serve(form.context.get());
  return true;
}

Status runLoop(Shell& shell) {
  int code = g_application_run(gapp(shell), 0, nullptr);
  shell.form->appearance.reset();
  if (code != 0) return Error{"the application ended with status " + std::to_string(code)};
  return {};
}

void endLoop(Shell& shell) {
  g_application_quit(gapp(shell));
}

namespace {

gboolean onQuitSignal(gpointer app) {
  g_application_quit(G_APPLICATION(app));
  return G_SOURCE_CONTINUE;
}

}  // namespace

void endOnSignals(Shell& shell) {
  for (int sig : {SIGTERM, SIGINT})
    shell.form->signals.push_back(g_unix_signal_add(sig, onQuitSignal, gapp(shell)));
}

void sendNotice(Shell& shell, const std::string& id, const std::string& title,
                const std::string& body) {
  FormApp& form = *shell.form;
  GApplication* app = gapp(shell);
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  if (!bus) return;
  if (!form.markupBody) form.markupBody = bodyIsMarkup(bus);
  // The title is plain text to every server.
  Own<GNotification> n(g_notification_new(title.c_str()));
  if (!body.empty()) {
    Own<gchar> text(*form.markupBody ? g_markup_escape_text(body.c_str(), -1)
                                     : g_strdup(body.c_str()));
    g_notification_set_body(n.get(), text.get());
  }
  g_notification_set_default_action(n.get(), (std::string("app.") + noticeAction).c_str());
  g_application_send_notification(app, id.c_str(), n.get());
}

// ---- windows ----

namespace {

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  return mayClose(*static_cast<Window::State*>(data)) ? FALSE : TRUE;
}

void onDestroy(GtkWidget*, gpointer data) {
  auto* s = static_cast<Window::State*>(data);
  s->form->window = nullptr;
  s->form->view = nullptr;
  windowGone(*s);
}

gboolean onConfigure(GtkWidget* w, GdkEvent*, gpointer data) {
  Size now;
  gtk_window_get_size(GTK_WINDOW(w), &now.width, &now.height);
  sizedTo(*static_cast<Window::State*>(data), now);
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
  Way way = navigation(uri, pageOrigin);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && way == Way::show) return FALSE;
  webkit_policy_decision_ignore(decision);
  if (way == Way::browser) follow(uri);
  return TRUE;
}

// A crashed page would leave the window blank for as long as the app runs.
void onWebProcessGone(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(view);
}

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

void CloseWindow::operator()(FormWindow* form) const {
  // Gone with the application: not a window whose end may end a run.
  if (form->window) {
    g_signal_handlers_disconnect_matched(form->window, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(onDestroy), nullptr);
    gtk_widget_destroy(GTK_WIDGET(form->window));
  }
  delete form;
}

std::unique_ptr<FormWindow, CloseWindow> openWindow(Shell& shell, Window::State& s,
                                                    const WindowOptions& o) {
  std::unique_ptr<FormWindow, CloseWindow> form(new FormWindow);
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = form->window = GTK_WINDOW(w);
  gtk_window_set_application(window, shell.form->app.get());
  gtk_window_set_title(window, o.title.c_str());
  gtk_window_set_default_size(window, o.size.width, o.size.height);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (o.minimum.width > 0 || o.minimum.height > 0) {
    GdkGeometry g{};
    g.min_width = o.minimum.width;
    g.min_height = o.minimum.height;
    gtk_window_set_geometry_hints(window, nullptr, &g, GDK_HINT_MIN_SIZE);
  }

  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.form->context.get(), nullptr));
  form->view = WEBKIT_WEB_VIEW(view);
  WebKitSettings* settings = webkit_web_view_get_settings(form->view);
  // The copy buttons write to the clipboard without waiting for a gesture.
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // The pages are plain documents: compositing only costs memory, and where
  // there is no graphics hardware it paints late.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (!o.resizable) {
    // A fixed window takes its content's size, not the default size.
    gtk_widget_set_size_request(view, o.size.width, o.size.height);
    gtk_window_set_resizable(window, FALSE);
  }
  if (!o.maximisable) g_signal_connect(w, "realize", G_CALLBACK(noMaximise), nullptr);
  gtk_container_add(GTK_CONTAINER(w), view);

  g_signal_connect(w, "delete-event", G_CALLBACK(onDelete), &s);
  g_signal_connect(w, "destroy", G_CALLBACK(onDestroy), &s);
  // Before GtkWindow's own handler, which stops the event.
  g_signal_connect(w, "configure-event", G_CALLBACK(onConfigure), &s);
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecide), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessGone), nullptr);
  giveBackWhenHidden(*form);
  webkit_web_view_load_uri(form->view, pageAddress(o.page).c_str());
  gtk_widget_show(view);
  if (!o.hidden) gtk_widget_show(w);
  return form;
}

void showWindow(FormWindow& w) {
  gtk_widget_show(GTK_WIDGET(w.window));
}

void hideWindow(FormWindow& w) {
  gtk_widget_hide(GTK_WIDGET(w.window));
}

void focusWindow(FormWindow& form) {
  GtkWidget* w = GTK_WIDGET(form.window);
  g_signal_handlers_disconnect_by_func(w, reinterpret_cast<gpointer>(focusOnMap), nullptr);
  if (!gtk_widget_get_mapped(w)) g_signal_connect(w, "map-event", G_CALLBACK(focusOnMap), nullptr);
  gtk_window_present(form.window);
}

bool isVisible(FormWindow& w) {
  return gtk_widget_get_visible(GTK_WIDGET(w.window));
}

bool isMaximised(FormWindow& w) {
  return gtk_window_is_maximized(w.window);
}

bool isFullScreen(FormWindow& w) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w.window));
  return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_FULLSCREEN);
}

Size innerSize(FormWindow& w) {
  Size now;
  gtk_window_get_size(w.window, &now.width, &now.height);
  return now;
}

void resize(FormWindow& w, Size size) {
  gtk_window_resize(w.window, size.width, size.height);
}

}  // namespace orvix::shell
