// What a start of the program asks of the one running, through the session
// bus as GApplication speaks it: a second start activates the running one
// (with the startup notification id or activation token the launcher gave
// it), and a quit activates its "quit" action.
#include <cstdlib>
#include <string>

#include "shell/gtk/shell_gtk.h"

namespace orvix::shell {

namespace {

const char* const quitAction = "quit";

void onQuit(GSimpleAction*, GVariant*, gpointer app) {
  g_application_quit(G_APPLICATION(app));
}

}  // namespace

std::string takeStartupId() {
  std::string id;
  const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
  const char* startup = std::getenv("DESKTOP_STARTUP_ID");
  if (token && *token && g_utf8_validate(token, -1, nullptr))
    id = token;
  else if (startup && *startup && g_utf8_validate(startup, -1, nullptr))
    id = startup;
  // GTK 3 knows only the startup id, also on Wayland, where it is the
  // token: it takes it from here for this process's own first window.
  if (!id.empty()) g_setenv("DESKTOP_STARTUP_ID", id.c_str(), TRUE);
  // A token is good for one window: none for the programs this one starts
  // (a browser, the web view's processes). GTK takes the startup id away
  // itself.
  g_unsetenv("XDG_ACTIVATION_TOKEN");
  return id;
}

Status showRunning(GApplication* app, const std::string& startupId) {
  // The activation GApplication sends, with the id in its platform data:
  // GTK leaves it out once the toolkit has taken it from the environment.
  // The running one's GTK gives it to the window it then presents.
  GVariantBuilder data;
  g_variant_builder_init(&data, G_VARIANT_TYPE_VARDICT);
  if (!startupId.empty()) {
    g_variant_builder_add(&data, "{sv}", "desktop-startup-id",
                          g_variant_new_string(startupId.c_str()));
    g_variant_builder_add(&data, "{sv}", "activation-token",
                          g_variant_new_string(startupId.c_str()));
  }
  std::string path = "/" + std::string(g_application_get_application_id(app));
  for (char& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  Own<GError> err;
  Own<GVariant> r(g_dbus_connection_call_sync(
      g_application_get_dbus_connection(app), g_application_get_application_id(app), path.c_str(),
      "org.gtk.Application", "Activate", g_variant_new("(a{sv})", &data), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, into(err)));
  if (!r) return Error{err->message};
  return {};
}

Status quitRunning(const AppOptions& options) {
  // A launcher never becomes the one running: it only talks to it.
  Own<GApplication> app(g_application_new(options.id.c_str(), G_APPLICATION_IS_LAUNCHER));
  Own<GError> err;
  if (!g_application_register(app.get(), nullptr, into(err))) {
    if (g_error_matches(err.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(err.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
      return {};  // none runs
    if (g_error_matches(err.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
      return Error{"the running " + options.name + " does not answer"};
    return Error{err->message};
  }
  // Without a session bus no other process can be running as this one.
  GDBusConnection* bus = g_application_get_dbus_connection(app.get());
  if (!bus || !g_application_get_is_remote(app.get())) return {};
  g_action_group_activate_action(G_ACTION_GROUP(app.get()), quitAction, nullptr);
  // The call goes out before this process ends.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  return {};
}

void answerQuit(GApplication* app) {
  Own<GSimpleAction> quit(g_simple_action_new(quitAction, nullptr));
  g_signal_connect(quit.get(), "activate", G_CALLBACK(onQuit), app);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(quit.get()));
}

}  // namespace orvix::shell
