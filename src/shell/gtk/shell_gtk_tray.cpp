// The tray icon and its menu: an Ayatana AppIndicator, whose image the
// desktop reads from a file of ours.
#include <libayatana-appindicator/app-indicator.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/log.h"
#include "shell/gtk/shell_gtk.h"

namespace orvix::shell {

namespace {

void onItem(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<MenuItem::State*>(data);
  if (auto tray = item->tray.lock()) itemClicked(*tray, item->index);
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
std::optional<FormTray::Icon> iconFile(std::span<const unsigned char> png) {
  Own<gchar> sum(g_compute_checksum_for_data(G_CHECKSUM_SHA256, png.data(), png.size()));
  std::string name = "orvix-node-tray-" + std::string(sum.get(), 16);
  for (const auto& dir : iconFolders()) {
    std::string path = dir + "/" + name + ".png";
    if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return FormTray::Icon{dir, name};
    g_mkdir_with_parents(dir.c_str(), 0700);
    // Replaces the file whole, as a host may read it at any time.
    Own<GError> err;
    if (g_file_set_contents(path.c_str(), reinterpret_cast<const char*>(png.data()),
                            static_cast<gssize>(png.size()), into(err)))
      return FormTray::Icon{dir, name};
    static bool told = false;
    if (!std::exchange(told, true)) log::print(std::string("tray icon: ") + err->message);
  }
  return std::nullopt;
}

// Shows icon in the indicator, from its folder.
void showIcon(FormTray& s, const FormTray::Icon& icon) {
  if (icon.folder != s.icon.folder)
    app_indicator_set_icon_theme_path(s.indicator.get(), icon.folder.c_str());
  app_indicator_set_icon_full(s.indicator.get(), icon.name.c_str(), nullptr);
  s.icon = icon;
}

}  // namespace

// The desktop would drop the item anyway once the process's bus connection
// closes; said at once, it goes without waiting for that.
void CloseTray::operator()(FormTray* form) const {
  form->host.reset();
  app_indicator_set_status(form->indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
  form->indicator.reset();
  gtk_widget_destroy(form->menu.get());
  delete form;
}

std::unique_ptr<FormTray, CloseTray> openTray(Shell& shell, Tray::State& tray,
                                              std::span<const unsigned char> png,
                                              const std::string& title) {
  std::unique_ptr<FormTray, CloseTray> s(new FormTray);
  s->bus = g_application_get_dbus_connection(G_APPLICATION(shell.form->app.get()));
  auto icon = iconFile(png);
  // Without a status notifier host the indicator falls back to a status
  // icon, and libayatana-appindicator 0.5.92 then looks for its theme path
  // in the default theme's search path reading past the end of that list
  // unless it is found there (a crash under AddressSanitizer). Being there
  // first, it is found in bounds.
  for (const auto& dir : iconFolders())
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), dir.c_str());
  s->icon = icon.value_or(FormTray::Icon{iconFolders().front(), ""});
  if (icon) tray.png.assign(png.begin(), png.end());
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
  return s;
}

void addItem(FormTray& tray, MenuItem::State& item, const std::string& label) {
  GtkWidget* widget = gtk_menu_item_new_with_label(label.c_str());
  g_signal_connect(widget, "activate", G_CALLBACK(onItem), &item);
  gtk_widget_set_sensitive(widget, item.enabled);
  gtk_menu_shell_append(GTK_MENU_SHELL(tray.menu.get()), widget);
  gtk_widget_show(widget);
  tray.items.push_back(widget);
}

void addSeparator(FormTray& tray) {
  GtkWidget* line = gtk_separator_menu_item_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(tray.menu.get()), line);
  gtk_widget_show(line);
}

void setItemLabel(FormTray& tray, const MenuItem::State& item, const std::string& label) {
  gtk_menu_item_set_label(GTK_MENU_ITEM(tray.items.at(item.index)), label.c_str());
}

void setItemEnabled(FormTray& tray, const MenuItem::State& item) {
  gtk_widget_set_sensitive(tray.items.at(item.index), item.enabled);
}

void setTip(FormTray& tray, const std::string& title) {
  app_indicator_set_title(tray.indicator.get(), title.c_str());
}

bool showImage(FormTray& tray, std::span<const unsigned char> png) {
  auto icon = iconFile(png);
  if (!icon) return false;
  showIcon(tray, *icon);
  return true;
}

namespace {

// The indicator's connection to a host came or went: the watcher says
// whether one is there now.
void onConnection(AppIndicator*, gboolean, gpointer data) {
  auto* tray = static_cast<Tray::State*>(data);
  if (tray->form && tray->form->host) tray->form->host->recheck();
}

}  // namespace

void followDesktop(Tray::State& tray) {
  FormTray& form = *tray.form;
  form.host =
      std::make_unique<HostWatch>(form.bus, [&tray](bool shows) { desktopShows(tray, shows); });
  g_signal_connect(form.indicator.get(), APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                   G_CALLBACK(onConnection), &tray);
}

}  // namespace orvix::shell
