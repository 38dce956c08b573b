// Light and dark as the desktop says: GNOME, KDE and the other desktops
// publish the user's choice through the settings portal, whatever GTK theme
// is set. WebKitGTK takes the pages' prefers-color-scheme from GTK's
// prefer-dark setting, so that setting is what follows the portal.
#include "shell/gtk/shell_gtk.h"

namespace orvix::shell {
namespace {

const char* const portal = "org.freedesktop.portal.Desktop";
const char* const portalPath = "/org/freedesktop/portal/desktop";
const char* const settingsInterface = "org.freedesktop.portal.Settings";
const char* const appearanceKeys = "org.freedesktop.appearance";
const char* const colourScheme = "color-scheme";
const char* const preferDark = "gtk-application-prefer-dark-theme";

// The portal's scheme: 1 the user prefers dark, 2 light, 0 no preference.
constexpr guint32 dark = 1, light = 2;

}  // namespace

Appearance::Appearance(GDBusConnection* bus)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), reading_(g_cancellable_new()) {
  // Watched before the first read, so that no change falls between them.
  watch_ = g_dbus_connection_signal_subscribe(bus_.get(), portal, settingsInterface,
                                              "SettingChanged", portalPath, appearanceKeys,
                                              G_DBUS_SIGNAL_FLAGS_NONE, onChanged, this, nullptr);
  // Read is the form every version of the portal answers; its value comes
  // wrapped once more than the signal's.
  g_dbus_connection_call(bus_.get(), portal, portalPath, settingsInterface, "Read",
                         g_variant_new("(ss)", appearanceKeys, colourScheme), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, 5000, reading_.get(), onRead, this);
}

Appearance::~Appearance() {
  g_cancellable_cancel(reading_.get());
  g_dbus_connection_signal_unsubscribe(bus_.get(), watch_);
}

void Appearance::onRead(GObject* bus, GAsyncResult* result, gpointer self) {
  Own<GVariant> answer(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr));
  // Cancelled: the appearance is gone. Otherwise no portal answers here.
  if (!answer) return;
  auto* appearance = static_cast<Appearance*>(self);
  if (appearance->changed_) return;
  Own<GVariant> value(g_variant_get_child_value(answer.get(), 0));
  appearance->apply(value.get());
}

void Appearance::onChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* args, gpointer self) {
  if (!g_variant_is_of_type(args, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* key = nullptr;
  GVariant* given = nullptr;
  g_variant_get(args, "(&s&sv)", nullptr, &key, &given);
  Own<GVariant> value(given);
  if (g_strcmp0(key, colourScheme) == 0) {
    auto* appearance = static_cast<Appearance*>(self);
    appearance->changed_ = true;
    appearance->apply(value.get());
  }
}

void Appearance::apply(GVariant* value) {
  Own<GVariant> v(g_variant_ref(value));
  while (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_VARIANT))
    v.reset(g_variant_get_variant(v.get()));
  if (!g_variant_is_of_type(v.get(), G_VARIANT_TYPE_UINT32)) return;
  guint32 said = g_variant_get_uint32(v.get());
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  if (!own_) {
    gboolean was = FALSE;
    g_object_get(settings, preferDark, &was, nullptr);
    own_ = was;
  }
  gboolean now = said == dark ? TRUE : said == light ? FALSE : *own_;
  g_object_set(settings, preferDark, now, nullptr);
}

}  // namespace orvix::shell
