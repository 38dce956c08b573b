// The tray icon and its menu: an Ayatana AppIndicator, whose image the
// desktop reads from a file of ours.
#include <libayatana-appindicator/app-indicator.h>

#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "shell/gtk/shell_gtk.h"

namespace orvix::shell {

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
  s->bus = g_application_get_dbus_connection(G_APPLICATION(shell_->app.get()));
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

namespace {

// The indicator's connection to a host came or went: the watcher says
// whether one is there now.
void onConnection(AppIndicator*, gboolean, gpointer data) {
  auto* s = static_cast<Tray::State*>(data);
  if (s->host) s->host->recheck();
}

}  // namespace

void Tray::onShown(std::function<void(bool)> shown) {
  s_->ui->post([s = s_, shown = std::move(shown)] {
    if (!s->indicator) return;
    s->host = std::make_unique<HostWatch>(s->bus, shown);
    g_signal_connect(s->indicator.get(), APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                     G_CALLBACK(onConnection), s.get());
  });
}

// The desktop would drop the item anyway once the process's bus connection
// closes; said at once, it goes without waiting for that.
void Tray::remove() {
  s_->ui->ask<bool>(
      [s = s_] {
        if (s->indicator)
          app_indicator_set_status(s->indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
        s->indicator.reset();
        return true;
      },
      false);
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

void removeTray(Tray::State& tray) {
  tray.host.reset();
  tray.indicator.reset();
  gtk_widget_destroy(tray.menu.get());
  tray.menu.reset();
  for (auto& item : tray.items) item->item = nullptr;
}

}  // namespace orvix::shell
