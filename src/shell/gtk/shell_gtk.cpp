// The window shell on GTK 3, WebKitGTK and Ayatana AppIndicator.
#include "shell/gtk/shell_gtk.h"

#include <glib-unix.h>
#include <libayatana-appindicator/app-indicator.h>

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

void IdleWake::wake(UiLoop& loop) {
  std::lock_guard lock(mu_);
  loop_ = &loop;
  source_ = g_idle_add_full(G_PRIORITY_DEFAULT, run, this, nullptr);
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

// ---- the parts ----

namespace {

// The application's action that a click on one of its notifications runs.
const char* const noticeAction = "notice";

}  // namespace

Status launchBrowser(const std::string& url) {
  Own<GdkAppLaunchContext> ctx(gdk_display_get_app_launch_context(gdk_display_get_default()));
  Own<GError> err;
  if (g_app_info_launch_default_for_uri(url.c_str(), G_APP_LAUNCH_CONTEXT(ctx.get()), into(err)))
    return {};
  return Error{err ? err->message : "no browser could be started"};
}

struct Window::State : WindowHooks {
  std::shared_ptr<UiLoop> ui;
  GtkWindow* window = nullptr;  // null once destroyed
  WebKitWebView* view = nullptr;
};

struct MenuItem::State {
  std::shared_ptr<UiLoop> ui;
  GtkWidget* item = nullptr;
  std::function<void()> onClick;
};

struct Tray::State {
  std::shared_ptr<UiLoop> ui;
  // Both go with the application, not with the last handle to the tray.
  Own<AppIndicator> indicator;
  struct Icon {
    std::string folder;
    std::string name;
  };
  Icon icon;  // the image it shows; no name while it shows none
  Own<GtkWidget> menu;
  std::vector<std::shared_ptr<MenuItem::State>> items;
};

class Shell {
 public:
  // The application and the web context go last, after what uses them.
  Own<GtkApplication> app;
  std::shared_ptr<UiLoop> ui = std::make_shared<UiLoop>(std::make_unique<IdleWake>());
  Own<WebKitWebContext> context;
  std::unique_ptr<Pages> pages;
  std::stop_source life;
  std::function<void()> secondStart;
  std::function<void()> noticeClicked;
  std::unique_ptr<Appearance> appearance;
  bool activated = false;
  std::optional<bool> markupBody;  // see bodyIsMarkup; asked at the first notification
  std::vector<std::shared_ptr<Window::State>> windows;
  std::shared_ptr<Tray::State> tray;
  std::vector<guint> signals;  // sources that quit on SIGTERM and SIGINT

  ~Shell();
  // What run() leaves behind: no more work for the loop, no dialog waited on.
  void end();
};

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
  if (tray) {
    tray->indicator.reset();
    gtk_widget_destroy(tray->menu.get());
    tray->menu.reset();
    for (auto& item : tray->items) item->item = nullptr;
  }
}

// ---- the application ----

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
    // Runs no loop: it tells the first process of this start and lets go.
    g_application_run(app, 0, nullptr);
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
  if (GDBusConnection* bus = g_application_get_dbus_connection(app))
    shell->appearance = std::make_unique<Appearance>(bus);

  shell->context.reset(webkit_web_context_new_ephemeral());
  // The pages are few and local: nothing is worth keeping for later.
  webkit_web_context_set_cache_model(shell->context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  shell->pages = std::make_unique<Pages>(shell->ui, std::move(options.pages));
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
  Way way = navigation(uri, Pages::origin);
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
  webkit_web_view_load_uri(s->view, Pages::address(o.page).c_str());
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

namespace {

// Answers the choice with the dialog's response, and lets go of both: the
// dialog's only reference is the one chooseFolder made it with.
void onChosen(GtkNativeDialog* dialog, gint response, gpointer data) {
  Own<GtkNativeDialog> done(dialog);
  std::unique_ptr<std::shared_ptr<Choice>> choice(static_cast<std::shared_ptr<Choice>*>(data));
  if (response != GTK_RESPONSE_ACCEPT) return (*choice)->give(Error{cancelled});
  Own<gchar> name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
  if (!name) return (*choice)->give(Error{"not a folder on this machine"});
  (*choice)->give(std::string(name.get()));
}

}  // namespace

Result<std::string> Window::chooseFolder(const std::string& title, const std::string& start) {
  return s_->ui->choose([s = s_, title, start](const std::shared_ptr<Choice>& choice) {
    if (!s->window) return choice->give(Error{cancelled});
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), s->window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
    if (!start.empty())
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(onChosen), new std::shared_ptr<Choice>(choice));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

// ---- the tray ----

namespace {

void onItem(GtkMenuItem* item, gpointer data) {
  auto* s = static_cast<MenuItem::State*>(data);
  // A click sent over the bus reaches a disabled item too.
  if (gtk_widget_is_sensitive(GTK_WIDGET(item)) && s->onClick) s->onClick();
}

// The folders the tray's images are written to, in the order they are
// tried: the runtime folder, and where that is full or cannot be written,
// the cache folder.
std::vector<std::string> iconFolders() {
  return {std::string(g_get_user_runtime_dir()) + "/orvix-node",
          std::string(g_get_user_cache_dir()) + "/orvix-node"};
}

// The indicator names its icon; the desktop finds it in a folder of ours,
// under a name made from the image, so that a desktop that keeps what it
// read under a name never shows an earlier image. The icon, or none when no
// folder would take the image; the first failure is logged, once.
std::optional<Tray::State::Icon> iconFile(std::span<const unsigned char> png) {
  Own<gchar> sum(g_compute_checksum_for_data(G_CHECKSUM_SHA256, png.data(), png.size()));
  std::string name = "orvix-node-tray-" + std::string(sum.get(), 16);
  for (const auto& dir : iconFolders()) {
    std::string path = dir + "/" + name + ".png";
    if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return Tray::State::Icon{dir, name};
    g_mkdir_with_parents(dir.c_str(), 0700);
    // Replaces the file whole, as a host may read it at any time.
    Own<GError> err;
    if (g_file_set_contents(path.c_str(), reinterpret_cast<const char*>(png.data()),
                            static_cast<gssize>(png.size()), into(err)))
      return Tray::State::Icon{dir, name};
    static bool told = false;
    if (!std::exchange(told, true)) log::print(std::string("tray icon: ") + err->message);
  }
  return std::nullopt;
}

// Shows icon in the indicator, from its folder.
void showIcon(Tray::State& s, const Tray::State::Icon& icon) {
  if (icon.folder != s.icon.folder)
    app_indicator_set_icon_theme_path(s.indicator.get(), icon.folder.c_str());
  app_indicator_set_icon_full(s.indicator.get(), icon.name.c_str(), nullptr);
  s.icon = icon;
}

}  // namespace

Tray App::tray(std::span<const unsigned char> png, const std::string& title) {
  auto s = std::make_shared<Tray::State>();
  s->ui = shell_->ui;
  auto icon = iconFile(png);
  // Without a status notifier host the indicator falls back to a status
  // icon, and libayatana-appindicator 0.5.92 then looks for its theme path
  // in the default theme's search path reading past the end of that list
  // unless it is found there (a crash under AddressSanitizer). Being there
  // first, it is found in bounds.
  for (const auto& dir : iconFolders())
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), dir.c_str());
  s->icon = icon.value_or(Tray::State::Icon{iconFolders().front(), ""});
  s->indicator.reset(app_indicator_new("orvix-node", s->icon.name.c_str(),
                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
  AppIndicator* indicator = s->indicator.get();
  app_indicator_set_icon_theme_path(indicator, s->icon.folder.c_str());
  app_indicator_set_title(indicator, title.c_str());
  // Sunk: the menu is the tray's own until the application goes, whatever
  // the indicator does with it.
  s->menu.reset(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
  app_indicator_set_menu(indicator, GTK_MENU(s->menu.get()));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  // The tray keeps the application running with no window shown.
  g_application_hold(G_APPLICATION(shell_->app.get()));
  shell_->tray = s;
  return Tray(s);
}

MenuItem Tray::add(const std::string& label, std::function<void()> onClick) {
  auto item = std::make_shared<MenuItem::State>();
  item->ui = s_->ui;
  item->onClick = std::move(onClick);
  s_->items.push_back(item);
  s_->ui->post([s = s_, item, label] {
    if (!s->menu) return;
    item->item = gtk_menu_item_new_with_label(label.c_str());
    g_signal_connect(item->item, "activate", G_CALLBACK(onItem), item.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(s->menu.get()), item->item);
    gtk_widget_show(item->item);
  });
  return MenuItem(item);
}

void Tray::separator() {
  s_->ui->post([s = s_] {
    if (!s->menu) return;
    GtkWidget* line = gtk_separator_menu_item_new();
    gtk_menu_shell_append(GTK_MENU_SHELL(s->menu.get()), line);
    gtk_widget_show(line);
  });
}

void Tray::setTitle(const std::string& title) {
  s_->ui->post([s = s_, title] {
    if (s->indicator) app_indicator_set_title(s->indicator.get(), title.c_str());
  });
}

void Tray::setImage(std::span<const unsigned char> png) {
  s_->ui->post([s = s_, png = std::vector<unsigned char>(png.begin(), png.end())] {
    if (!s->indicator) return;
    auto icon = iconFile(png);
    if (icon && icon->name != s->icon.name) showIcon(*s, *icon);
  });
}

void MenuItem::setLabel(const std::string& label) {
  s_->ui->post([s = s_, label] {
    if (s->item) gtk_menu_item_set_label(GTK_MENU_ITEM(s->item), label.c_str());
  });
}

void MenuItem::setEnabled(bool enabled) {
  s_->ui->post([s = s_, enabled] {
    if (s->item) gtk_widget_set_sensitive(s->item, enabled);
  });
}

}  // namespace orvix::shell
