// Inside the GTK window shell: shared by the shell_gtk*.cpp files and their
// tests, never included elsewhere.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/http.h"
#include "base/pool.h"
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

// The program's own pages: every request of their URI scheme goes to a handler
// on a bounded pool of workers, and the answers stream back through pipes.
class WebPages {
 public:
  WebPages(std::shared_ptr<UiLoop> ui, http::Handler handler);
  // Cancels the requests in progress, lets their handlers end and drops the
  // waiting ones.
  ~WebPages();
  WebPages(const WebPages&) = delete;
  WebPages& operator=(const WebPages&) = delete;

  // Registers the scheme on context; its requests come here from then on.
  void serve(WebKitWebContext* context);

  static constexpr const char* scheme = "orvix";
  static constexpr const char* origin = "orvix://app";
  // The address of a page path: "/" gives "orvix://app/".
  static std::string address(const std::string& path);

  struct Exchange;

 private:
  static void onRequest(WebKitURISchemeRequest* request, gpointer self);
  void answer(const std::shared_ptr<Exchange>& x, http::Request& req);

  std::shared_ptr<UiLoop> ui_;
  http::Handler handler_;
  int quitting_;  // an eventfd that wakes every blocked write at the end
  std::mutex mu_;
  std::vector<std::weak_ptr<Exchange>> live_;
  std::unique_ptr<Pool> pool_;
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
  GDBusConnection* bus = nullptr;   // the application's; none without a session bus
  std::unique_ptr<HostWatch> host;  // while someone asks whether the icon shows
};

class Shell {
 public:
  // The application and the web context go last, after what uses them.
  Own<GtkApplication> app;
  std::shared_ptr<UiLoop> ui = std::make_shared<UiLoop>(std::make_unique<IdleWake>());
  Own<WebKitWebContext> context;
  std::unique_ptr<WebPages> pages;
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

// The tray: lets go of the icon and its menu at the end.
void removeTray(Tray::State& tray);

// The folder dialog, modal to owner, on the user-interface thread: gives
// choice its answer once the user has answered.
void pickFolder(GtkWindow* owner, const std::string& title, const std::string& start,
                const std::shared_ptr<Choice>& choice);

// The single-instance channel beyond a second start (shell_gtk_instance.cpp).
// The startup notification id that the launcher gave this start (on Wayland
// its XDG activation token), with which the window this start shows, or the
// running one's that it asks to show, may take the focus; empty without one.
// Before the toolkit starts.
std::string takeStartupId();
// Has the running process show its window, as a second start does, and
// hands it startupId.
Status showRunning(GApplication* app, const std::string& startupId);
// Asks the process holding id to quit; nothing when none does. Needs no
// display. Fails with "the running NAME does not answer" as a second start.
Status quitRunning(const std::string& id, const std::string& name);
// Has the running process quit when a later start asks it to.
void answerQuit(GApplication* app);

// Sets what makes WebKit's processes lighter where the user has not set it
// otherwise. Before the toolkit starts, while no other thread reads the
// environment: the web and network processes take it from this one.
void lighterWebKit();

}  // namespace orvix::shell
