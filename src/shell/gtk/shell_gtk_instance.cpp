// What a start of the program asks of the one running, through the session
// bus as GApplication speaks it: a second start activates the running one
// (with the startup notification id or activation token the launcher gave
// it), and a quit activates its "quit" action.
#include <cstdlib>

#include "shell/gtk/shell_gtk.h"

namespace orvix::shell {

namespace {

const char* const quitAction = "quit";

void onQuit(GSimpleAction*, GVariant*, gpointer app) {
  g_application_quit(G_APPLICATION(app));
}

}  // namespace

void takeActivationToken() {
  const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
  if (token && *token && g_utf8_validate(token, -1, nullptr)) {
    const char* id = std::getenv("DESKTOP_STARTUP_ID");
    if (!id || !*id) g_setenv("DESKTOP_STARTUP_ID", token, TRUE);
  }
  // A token is good for one window: none for the programs this one starts
  // (a browser, the web view's processes). GTK takes the startup id away
  // itself.
  g_unsetenv("XDG_ACTIVATION_TOKEN");
}

Status quitRunning(const std::string& id, const std::string& name) {
  // A launcher never becomes the one running: it only talks to it.
  Own<GApplication> app(g_application_new(id.c_str(), G_APPLICATION_IS_LAUNCHER));
  Own<GError> err;
  if (!g_application_register(app.get(), nullptr, into(err))) {
    if (g_error_matches(err.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(err.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
      return {};  // none runs
    if (g_error_matches(err.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
      return Error{"the running " + name + " does not answer"};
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
