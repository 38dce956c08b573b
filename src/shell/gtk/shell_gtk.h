// Inside the GTK window shell: shared by the shell_gtk*.cpp files and their
// tests, never included elsewhere.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/shell_gtk_host.h"
#include "shell/gtk/shell_gtk_own.h"
#include "shell/shell_platform.h"

namespace orvix::shell {

// Wakes the task queue by an idle source of the default main context.
class IdleWake : public Wake {
 public:
  ~IdleWake() override;
  bool wake(UiLoop& loop) override;

 private:
  static gboolean run(gpointer self);

  std::mutex mu_;  // the source is added on one thread and runs on another
  UiLoop* loop_ = nullptr;
  guint source_ = 0;
};

// The program's own pages: every request of their URI scheme goes to the
// page bridge, and the answers stream back through pipes.
class WebPages {
 public:
  WebPages(std::shared_ptr<UiLoop> ui, PageBridge& bridge);
  WebPages(const WebPages&) = delete;
  WebPages& operator=(const WebPages&) = delete;

  // Registers the scheme on context; its requests come here from then on.
  void serve(WebKitWebContext* context);

  static constexpr const char* scheme = "orvix";

  struct Exchange;

 private:
  static void onRequest(WebKitURISchemeRequest* request, gpointer self);

  std::shared_ptr<UiLoop> ui_;
  PageBridge& bridge_;
};

// Lets GTK's prefer-dark setting, and with it the pages' colour scheme,
// follow the desktop's light or dark preference as the settings portal
// gives it, at start and on every change. Where no portal answers, or it
// says the desktop has no preference, GTK's own setting stays. On the
// user-interface thread.
class Appearance {
 public:
  explicit Appearance(GDBusConnection* bus);
  ~Appearance();
  Appearance(const Appearance&) = delete;
  Appearance& operator=(const Appearance&) = delete;

 private:
  static void onRead(GObject* bus, GAsyncResult* result, gpointer self);
  static void onChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* args, gpointer self);
  void apply(GVariant* value);

  Own<GDBusConnection> bus_;
  Own<GCancellable> reading_;
  guint watch_ = 0;
  bool changed_ = false;     // a change came before the first answer
  std::optional<bool> own_;  // GTK's own prefer-dark, before the portal's first word
};

struct FormApp {
  Shell* shell = nullptr;
  // The application and the web context go last, after what uses them.
  Own<GtkApplication> app;
  Own<WebKitWebContext> context;
  std::unique_ptr<WebPages> pages;
  std::unique_ptr<Appearance> appearance;
  bool activated = false;
  std::optional<bool> markupBody;  // see bodyIsMarkup; asked at the first notification
  std::vector<guint> signals;      // sources that quit on SIGTERM and SIGINT
};

struct FormWindow {
  GtkWindow* window = nullptr;  // null once destroyed
  WebKitWebView* view = nullptr;
  guint givingBack = 0;  // the page-out waiting for the hidden window to settle

  ~FormWindow() {
    if (givingBack != 0) g_source_remove(givingBack);
  }
};

struct FormTray {
  Own<AppIndicator> indicator;
  struct Icon {
    std::string folder;
    std::string name;
  };
  Icon icon;  // the image it shows; no name while it shows none
  Own<GtkWidget> menu;
  std::vector<GtkWidget*> items;    // by the items' index
  GDBusConnection* bus = nullptr;   // the application's; none without a session bus
  std::unique_ptr<HostWatch> host;  // while the program follows whether the icon shows
};

// The single-instance channel beyond a second start (shell_gtk_instance.cpp).
// The startup notification id that the launcher gave this start (on Wayland
// its XDG activation token), with which the window this start shows, or the
// running one's that it asks to show, may take the focus; empty without one.
// Before the toolkit starts.
std::string takeStartupId();
// Has the running process show its window, as a second start does, and
// hands it startupId.
Status showRunning(GApplication* app, const std::string& startupId);
// Has the running process quit when a later start asks it to.
void answerQuit(GApplication* app);

// Sets what makes WebKit's processes lighter where the user has not set it
// otherwise. Before the toolkit starts, while no other thread reads the
// environment: the web and network processes take it from this one.
void lighterWebKit();

// Has the window's processes give back the pages they can read again from
// files once it has settled hidden (shell_gtk_hidden.cpp). The extension
// pages out the web process; without it only this process gives back.
void loadWebProcessExtension(WebKitWebContext* context);
void giveBackWhenHidden(FormWindow& form);

}  // namespace orvix::shell
