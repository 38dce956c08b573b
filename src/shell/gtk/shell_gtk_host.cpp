#include "shell/gtk/shell_gtk_host.h"

#include <utility>

namespace orvix::shell {

namespace {

const char* const watcherName = "org.kde.StatusNotifierWatcher";
const char* const watcherPath = "/StatusNotifierWatcher";

}  // namespace

HostWatch::HostWatch(GDBusConnection* bus, std::function<void(bool)> changed)
    : changed_(std::move(changed)) {
  if (!bus) {
    tell(false);
    return;
  }
  bus_.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
  // A watcher that starts, ends or is replaced by another program comes
  // here; so does the one there already, at once.
  name_ = g_bus_watch_name_on_connection(bus, watcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                         onAppeared, onVanished, this, nullptr);
}

HostWatch::~HostWatch() {
  if (reading_) g_cancellable_cancel(reading_.get());
  if (signals_) g_dbus_connection_signal_unsubscribe(bus_.get(), signals_);
  if (name_) g_bus_unwatch_name(name_);
}

void HostWatch::onAppeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer self) {
  auto* w = static_cast<HostWatch*>(self);
  if (w->signals_) g_dbus_connection_signal_unsubscribe(bus, w->signals_);
  // Every signal of the watcher: hosts registered and unregistered, and a
  // changed property, each a reason to read the property again. From its
  // owner's unique name, which no other program can send as.
  w->signals_ =
      g_dbus_connection_signal_subscribe(bus, owner, nullptr, nullptr, watcherPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, onSignal, self, nullptr);
  w->recheck();
}

void HostWatch::onVanished(GDBusConnection* bus, const gchar*, gpointer self) {
  auto* w = static_cast<HostWatch*>(self);
  if (w->signals_) g_dbus_connection_signal_unsubscribe(bus, std::exchange(w->signals_, 0));
  if (w->reading_) g_cancellable_cancel(w->reading_.get());
  w->tell(false);
}

void HostWatch::onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant*, gpointer self) {
  static_cast<HostWatch*>(self)->recheck();
}

void HostWatch::recheck() {
  if (!signals_) return;  // no watcher: no host either, told already
  // The answer to the latest question is the one that holds.
  if (reading_) g_cancellable_cancel(reading_.get());
  reading_.reset(g_cancellable_new());
  g_dbus_connection_call(
      bus_.get(), watcherName, watcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", watcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, reading_.get(), onRead, this);
}

void HostWatch::onRead(GObject* bus, GAsyncResult* result, gpointer self) {
  Own<GError> err;
  Own<GVariant> r(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, into(err)));
  // Cancelled: the watch has gone, or a newer question stands.
  if (g_error_matches(err.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto* w = static_cast<HostWatch*>(self);
  bool host = false;
  if (r) {
    Own<GVariant> boxed(g_variant_get_child_value(r.get(), 0));
    Own<GVariant> value(g_variant_get_variant(boxed.get()));
    host = g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
           g_variant_get_boolean(value.get());
  }
  // A watcher that cannot say has no host that this app could count on.
  w->tell(host);
}

void HostWatch::tell(bool host) {
  if (std::exchange(told_, host) != host) changed_(host);
}

}  // namespace orvix::shell
