// Whether the desktop shows status notifier icons, followed for as long as
// the application runs: a status notifier watcher on the session bus
// ("org.kde.StatusNotifierWatcher") that says a host is registered
// (IsStatusNotifierHostRegistered). GNOME shows none unless an extension
// adds a host; a panel restarted takes its host away for a while.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <optional>

#include "shell/gtk/shell_gtk_own.h"

namespace orvix::shell {

class HostWatch {
 public:
  // Tells changed the first answer and each change after it, on the thread
  // whose main context is the default one (the user-interface thread). A
  // null bus has no host: changed hears false at once.
  HostWatch(GDBusConnection* bus, std::function<void(bool)> changed);
  ~HostWatch();
  HostWatch(const HostWatch&) = delete;
  HostWatch& operator=(const HostWatch&) = delete;

  // Asks the watcher again: for a word from elsewhere that the host may have
  // changed (the indicator's connection to it came or went).
  void recheck();

 private:
  static void onAppeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer self);
  static void onVanished(GDBusConnection*, const gchar*, gpointer self);
  static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant*, gpointer self);
  static void onRead(GObject* bus, GAsyncResult* result, gpointer self);
  void tell(bool host);

  Own<GDBusConnection> bus_;
  std::function<void(bool)> changed_;
  std::optional<bool> told_;
  guint name_ = 0;
  guint signals_ = 0;
  Own<GCancellable> reading_;
};

}  // namespace orvix::shell
