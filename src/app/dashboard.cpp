#include "app/dashboard.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/folder.h"
#include "base/assets.h"
#include "base/build.h"
#include "base/log.h"
#include "core/notices.h"
#include "core/reach.h"
#include "core/settings.h"
#include "core/status_line.h"
#include "core/tray_look.h"
#include "shell/message_box.h"
#include "shell/shell.h"

namespace orvix {
namespace {

const char* const dashboardId = "org.orvix.Node";

// Writes the window's size and the tray notice's mark away from the
// user-interface thread. A drag gives many sizes at once; only the latest
// is worth writing.
class SettingsKeeper {
 public:
  SettingsKeeper(std::string conf, std::stop_token life)
      : conf_(std::move(conf)), task_([this, life] { work(life); }) {}

  void keep(shell::Size size) {
    {
      std::lock_guard lock(mu_);
      pending_ = size;
    }
    wake_.notify_one();
  }

  // Keeps that the user has been told what mark stands for.
  void keepTold(Told mark) {
    {
      std::lock_guard lock(mu_);
      (mark == Told::tray ? trayTold_ : backgroundTold_) = true;
    }
    wake_.notify_one();
  }

 private:
  void work(std::stop_token life) {
    std::unique_lock lock(mu_);
    for (;;) {
      auto waiting = [this] { return pending_.has_value() || trayTold_ || backgroundTold_; };
      wake_.wait(lock, life, waiting);
      if (!waiting()) return;  // life ended with nothing left to write
      auto size = std::exchange(pending_, std::nullopt);
      bool tray = std::exchange(trayTold_, false);
      bool background = std::exchange(backgroundTold_, false);
      lock.unlock();
      if (size) keepSize(conf_, size->width, size->height);
      if (tray) keepTrayNoticeShown(conf_);
      if (background) keepBackgroundNoticeShown(conf_);
      lock.lock();
    }
  }

  std::string conf_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  std::optional<shell::Size> pending_;
  bool trayTold_ = false;
  bool backgroundTold_ = false;
  std::jthread task_;  // last: it ends before the rest goes
};

std::span<const unsigned char> image(Look look) {
  auto png = assets().at(std::string(lookImage(look)));
  return {reinterpret_cast<const unsigned char*>(png.data()), png.size()};
}

}  // namespace

bool startHidden(const char* value) {
  return value && std::string_view(value) == "1";
}

Status dashboard(Helper& helper, http::Handler pages, DashboardTimes times, Ask ask) {
  // The desktop that the local API acts on, filled in on this thread before
  // the loop runs. The local API's hooks are set before its handler goes to
  // the shell: the pages' requests reach the handler only through the loop,
  // so none ever meets an empty hook or desk. A second start before the
  // window exists, while the application comes up, has it shown once it does.
  struct Desk {
    shell::App* app = nullptr;
    std::optional<shell::Window> window;
    bool wanted = false;  // a second start came before the window
  };
  auto desk = std::make_shared<Desk>();
  helper.open = [desk](const std::string& url) { return desk->app->open(url); };
  helper.pick = [desk](const std::string& start) { return folderPicker(*desk->window)(start); };
  helper.fit = [desk](int pixels) {
    shell::Window window = *desk->window;
    shell::Size now = window.size();
    window.setSize({now.width, now.height + pixels});
  };
  auto bringUp = [desk] {
    if (desk->window)
      desk->window->focus();
    else
      desk->wanted = true;
  };
  auto started = shell::App::start({"Orvix Node", dashboardId, std::move(pages), bringUp, bringUp,
                                    ask == Ask::quit ? shell::Ask::quit : shell::Ask::show});
  if (!started.ok()) {
    // Where no one reads the log, the user is told why nothing comes up
    // (no web view runtime, say).
    if (shell::logUnseen) shell::startFailed("Orvix Node", started.error());
    return started.error();
  }
  if (!started.value()) return {};
  shell::App& app = *started.value();
  desk->app = &app;
  // Once the app is running, a signal quits it as Quit does; one that came
  // while the window and the tray were still being made would end it outright.
  app.quitOnSignals();

  WindowSize opening = size(helper.conf);
  shell::WindowOptions options;
  options.title = "Orvix Node";
  options.page = "/";
  options.size = {static_cast<int>(opening.width), static_cast<int>(opening.height)};
  options.minimum = {static_cast<int>(minimumSize.width), static_cast<int>(minimumSize.height)};
  options.hidden = startHidden(std::getenv("ORVIX_GUI_HIDDEN"));
  shell::Window window = app.window(options);
  desk->window = window;
  if (desk->wanted) window.focus();

  SettingsKeeper keeper(helper.conf, app.life());
  window.onResized([window, &keeper](shell::Size now) mutable {
    if (!window.maximised() && !window.fullScreen()) keeper.keep(now);
  });
  // Closing only hides the window, and a new tray icon sits out of sight on
  // many desktops, where there is one at all: the first time, the user is
  // told where the app went and how to reach it on this desktop.
  Reach reach(trayNoticeShown(helper.conf), backgroundNoticeShown(helper.conf), options.hidden);
  auto say = [&app, &keeper](const Said& said) {
    if (said.log) log::print(*said.log);
    if (!said.notice) return;
    app.notify(said.notice->id, said.notice->title, said.notice->body);
    keeper.keepTold(said.mark);
  };
  window.onClosing([window, &reach, say]() mutable {
    window.hide();
    say(reach.closed());
    return false;
  });

  shell::Tray tray = app.tray(image(Look::plain), "Orvix Node");
  tray.onShown([&reach, say](bool shown) { say(reach.desktop(shown)); });
  shell::MenuItem title = tray.add("Orvix Node", nullptr);
  title.setEnabled(false);
  tray.separator();
  tray.add("Open", [window]() mutable { window.focus(); });
  tray.add("Open " + std::string(build::migrationHost()),
           // A menu has nowhere to tell of a browser that did not start.
           [&app] { (void)app.open(std::string(build::migrationUrl)); });
  tray.separator();
  tray.add("Quit", [&app] { app.quit(); });

  std::jthread watch([&, life = app.life()] {
    watchSelf(
        life, [window]() mutable { return !window.visible(); },
        [&helper](std::stop_token stop) { return helper.serial(stop); }, times.watch,
        // An icon left behind by an ended process stays on some taskbars
        // until the mouse passes over it.
        [tray]() mutable { tray.remove(); });
  });
  std::jthread status([&, life = app.life()] {
    Look look = Look::plain;
    Notices notices;
    statusLoop(
        life, [&helper](std::stop_token stop) { return helper.status(stop); },
        [&](const std::string& line, const std::optional<TrayStatus>& now) {
          title.setLabel(line);
          tray.setTitle(line);
          if (Look next = lookOf(now); next != std::exchange(look, next))
            tray.setImage(image(next));
          if (auto notice = notices.next(now)) app.notify(notice->id, notice->title, notice->body);
        },
        times.status);
  });
  return app.run();
}

}  // namespace orvix
