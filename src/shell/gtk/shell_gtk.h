// Inside the GTK window shell: shared by the shell_gtk*.cpp files and their
// tests, never included elsewhere.
#pragma once

#include <gtk/gtk.h>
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
#include "shell/gtk/shell_gtk_own.h"

namespace orvix::shell {

// Carries work over to the user-interface loop. Work posted once the loop
// has ended is dropped, and so is work still waiting then; an ask() whose
// work is dropped gives its failure value.
class UiLoop {
 public:
  UiLoop() : thread_(std::this_thread::get_id()) {}
  ~UiLoop();

  bool here() const { return std::this_thread::get_id() == thread_; }
  // Runs work on the user-interface thread: at once when called there,
  // otherwise in the loop's next turn, without waiting for it.
  void post(std::function<void()> work);
  // Runs work on the user-interface thread and waits for its answer.
  template <class T>
  T ask(std::function<T()> work, T otherwise);
  // On the user-interface thread, once the loop has ended.
  void close();

 private:
  static gboolean drain(gpointer self);

  const std::thread::id thread_;
  std::mutex mu_;
  bool closed_ = false;
  guint source_ = 0;
  std::deque<std::function<void()>> queue_;
};

template <class T>
T UiLoop::ask(std::function<T()> work, T otherwise) {
  if (here()) return work();
  auto answer = std::make_shared<std::promise<T>>();
  auto future = answer->get_future();
  // Only the work holds the promise: work dropped at the end breaks it, and
  // the wait ends.
  post([answer = std::move(answer), work = std::move(work)] { answer->set_value(work()); });
  try {
    return future.get();
  } catch (const std::future_error&) {
    return otherwise;
  }
}

// The program's own pages: every request of their URI scheme goes to a handler
// on a bounded pool of workers, and the answers stream back through pipes.
class Pages {
 public:
  Pages(std::shared_ptr<UiLoop> ui, http::Handler handler);
  // Cancels the requests in progress, lets their handlers end and drops the
  // waiting ones.
  ~Pages();
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;

  // Registers the scheme on context; its requests come here from then on.
  void serve(WebKitWebContext* context);

  static constexpr const char* scheme = "orvix";
  // The address of a page path: "/" gives "orvix://app/".
  static std::string address(const std::string& path);
  // Whether a navigation to uri stays among the program's own pages.
  static bool own(const char* uri);
  // Whether uri is one of the program's own pages, which a window may show:
  // its local API's addresses are for the pages' requests, never a page.
  static bool page(const char* uri);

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

}  // namespace orvix::shell
