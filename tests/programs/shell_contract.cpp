// orvix-ended-app: an application of the real shell, with a window and a
// tray, whose loop ends at once; then threads of its own call every
// operation, as the program's background tasks may, and each prints its
// answer on a line of its own as it comes:
//
//   posted                            (every operation that gives no answer)
//   visible 0 | maximised 0 | full screen 0 | size 0x0
//   open TEXT | folder TEXT           (the failure's text; "chosen PATH" for a folder)
//
// It ends once every thread has its answer, with status 0 when the loop
// ended without a failure. The desktop tests run it.
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/assets.h"
#include "shell/shell.h"

namespace {

using namespace orvix;

std::mutex printing;

void say(const std::string& line) {
  std::lock_guard lock(printing);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string failure(const Status& s) {
  return s.ok() ? "done" : s.error().text;
}

std::span<const unsigned char> trayImage() {
  std::string_view png = assets().at("tray.png");
  return {reinterpret_cast<const unsigned char*>(png.data()), png.size()};
}

}  // namespace

int main() {
  auto noPages = [](http::Request&, http::Response& res) { res.writeHeader(404); };
  auto started = shell::App::start({"Ended", "org.orvix.EndedApp", noPages, nullptr, nullptr});
  if (!started.ok() || !started.value()) {
    std::fprintf(stderr, "no application: %s\n",
                 started.ok() ? "another runs" : started.error().text.c_str());
    return 1;
  }
  shell::App& app = *started.value();
  shell::WindowOptions options;
  options.title = "Ended";
  options.size = {300, 200};
  shell::Window window = app.window(options);
  shell::Tray tray = app.tray(trayImage(), "Ended");
  shell::MenuItem item = tray.add("Item", [] {});

  // From another thread, as the quit of a running application comes.
  std::jthread quit([&] { app.quit(); });
  auto err = app.run();

  std::vector<std::function<void()>> asks = {
      [&] {
        window.show();
        window.hide();
        window.focus();
        window.setSize({10, 10});
        tray.add("Later", [] {});
        tray.separator();
        tray.setTitle("later");
        tray.setImage(trayImage());
        item.setLabel("later");
        item.setEnabled(false);
        app.notify("later", "Later", "later");
        app.quit();
        say("posted");
      },
      [&] { say("visible " + std::to_string(window.visible())); },
      [&] { say("maximised " + std::to_string(window.maximised())); },
      [&] { say("full screen " + std::to_string(window.fullScreen())); },
      [&] {
        auto now = window.size();
        say("size " + std::to_string(now.width) + "x" + std::to_string(now.height));
      },
      [&] { say("open " + failure(app.open("https://orvix.example/"))); },
      [&] {
        tray.remove();
        say("tray removed");
      },
      [&] {
        auto chosen = window.chooseFolder("Data folder", "");
        say("folder " + (chosen.ok() ? "chosen " + chosen.value() : chosen.error().text));
      },
  };
  std::vector<std::jthread> threads;
  for (auto& ask : asks) threads.emplace_back(ask);
  threads.clear();
  return err.ok() ? 0 : 1;
}
