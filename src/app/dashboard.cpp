#include "app/dashboard.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/folder.h"
#include "base/assets.h"
#include "base/build.h"
#include "base/ticker.h"
#include "core/look.h"
#include "core/notices.h"
#include "core/settings.h"
#include "shell/message.h"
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

  void keepTrayNoticeShown() {
    {
      std::lock_guard lock(mu_);
      notice_ = true;
    }
    wake_.notify_one();
  }

 private:
  void work(std::stop_token life) {
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, life, [this] { return pending_.has_value() || notice_; });
      if (!pending_ && !notice_) return;  // life ended with nothing left to write
      auto size = std::exchange(pending_, std::nullopt);
      bool notice = std::exchange(notice_, false);
      lock.unlock();
      if (size) keepSize(conf_, size->width, size->height);
      if (notice) orvix::keepTrayNoticeShown(conf_);
      lock.lock();
    }
  }

  std::string conf_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  std::optional<shell::Size> pending_;
  bool notice_ = false;
  std::jthread task_;  // last: it ends before the rest goes
};

// The helper's text goes into a menu label and a tooltip that the desktop
// lays out whole: past this many characters it is cut.
constexpr size_t lineLength = 80;

// text cut to at most max characters, an ellipsis taking the last place;
// cut between characters, never inside one's UTF-8 bytes.
std::string clipped(const std::string& text, size_t max) {
  auto starts = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
  size_t seen = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if (!starts(text[at])) continue;
    if (++seen == max) {
      size_t next = at + 1;
      while (next < text.size() && !starts(text[next])) ++next;
      if (next == text.size()) return text;
      return text.substr(0, at) + "\u2026";
    }
  }
  return text;
}

std::span<const unsigned char> image(Look look) {
  auto png = assets().at(std::string(lookImage(look)));
  return {reinterpret_cast<const unsigned char*>(png.data()), png.size()};
}

}  // namespace

bool startHidden(const char* value) {
  return value && std::string_view(value) == "1";
}

std::string statusLine(const std::optional<std::string>& state) {
  return "Orvix Node: " + clipped(state.value_or("no helper"), lineLength);
}

void statusLoop(
    std::stop_token life, const std::function<std::optional<TrayStatus>(std::stop_token)>& state,
    const std::function<void(const std::string& line, const std::optional<TrayStatus>&)>& show,
    std::chrono::milliseconds every) {
  Ticker ticker(every);
  do {
    auto now = state(life);
    if (life.stop_requested()) return;
    show(statusLine(now ? std::optional(now->line) : std::nullopt), now);
  } while (ticker.wait(life));
}

Status dashboard(Helper& helper, http::Handler pages, DashboardTimes times) {
  // Filled once the window exists; a second start before that finds nothing to show.
  auto shown = std::make_shared<std::optional<shell::Window>>();
  auto bringUp = [shown] {
    if (*shown) (*shown)->focus();
  };
  auto started = shell::App::start({"Orvix Node", dashboardId, std::move(pages), bringUp, bringUp});
  if (!started.ok()) {
    // Where no one reads the log, the user is told why nothing comes up
    // (no web view runtime, say).
    if (shell::logUnseen) shell::messageBox("Orvix Node", started.error().text);
    return started.error();
  }
  if (!started.value()) return {};
  shell::App& app = *started.value();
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
  *shown = window;

  helper.open = [&app](const std::string& url) { return app.open(url); };
  helper.pick = folderPicker(window);
  helper.fit = [window](int pixels) mutable {
    shell::Size now = window.size();
    window.setSize({now.width, now.height + pixels});
  };

  SettingsKeeper keeper(helper.conf, app.life());
  window.onResized([window, &keeper](shell::Size now) mutable {
    if (!window.maximised() && !window.fullScreen()) keeper.keep(now);
  });
  // Closing only hides the window, and a new tray icon sits out of sight on
  // many desktops: the first time, the user is told where the app went.
  window.onClosing([window, &app, &keeper, told = trayNoticeShown(helper.conf)]() mutable {
    window.hide();
    if (!std::exchange(told, true)) {
      app.notify("tray", trayNoticeTitle, trayNoticeBody);
      keeper.keepTrayNoticeShown();
    }
    return false;
  });

  shell::Tray tray = app.tray(image(Look::plain), "Orvix Node");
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
