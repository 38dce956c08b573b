// orvix-shell-contract CASE: an application of the real shell, with a
// window and a tray, that runs one case of the shell's contract
// (tests/shell/shell_contract.h) and prints what the shell answered, a line
// each, as it comes. "ready" says that the user's part may begin. It ends
// once the case has its answers, with status 0 when the loop ended without a
// failure, and 2 for a case it does not know. The desktop tests of both forms
// run it.
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/assets.h"
#include "shell/shell.h"

namespace {

using namespace orvix;
using namespace std::chrono_literals;

std::mutex printing;

// On standard error, which the tests of both forms keep.
void say(const std::string& line) {
  std::lock_guard lock(printing);
  std::fprintf(stderr, "%s\n", line.c_str());
}

std::string failure(const Status& s) {
  return s.ok() ? "done" : s.error().text;
}

std::span<const unsigned char> image(const std::string& name) {
  std::string_view png = assets().at(name);
  return {reinterpret_cast<const unsigned char*>(png.data()), png.size()};
}

std::string folderAnswer(shell::Window& window) {
  auto chosen = window.chooseFolder("Data folder", "");
  return "folder " + (chosen.ok() ? "chosen " + chosen.value() : chosen.error().text);
}

struct Parts {
  shell::App& app;
  shell::Window window;
  shell::Tray tray;
};

// The loop ends at once, quit from another thread as a running
// application's quit comes; then threads of the case's own call every
// operation, as the program's background tasks may.
Status operationsAfterTheEnd(Parts& p) {
  shell::MenuItem item = p.tray.add("Item", [] {});
  std::jthread quit([&] { p.app.quit(); });
  auto err = p.app.run();
  std::vector<std::function<void()>> asks = {
      [&] {
        p.window.show();
        p.window.hide();
        p.window.focus();
        p.window.setSize({10, 10});
        p.tray.add("Later", [] {});
        p.tray.separator();
        p.tray.setTitle("later");
        p.tray.setImage(image("tray.png"));
        item.setLabel("later");
        item.setEnabled(false);
        p.app.notify("later", "Later", "later");
        p.app.quit();
        say("posted");
      },
      [&] { say("visible " + std::to_string(p.window.visible())); },
      [&] { say("maximised " + std::to_string(p.window.maximised())); },
      [&] { say("full screen " + std::to_string(p.window.fullScreen())); },
      [&] {
        auto now = p.window.size();
        say("size " + std::to_string(now.width) + "x" + std::to_string(now.height));
      },
      [&] { say("open " + failure(p.app.open("https://orvix.example/"))); },
      [&] {
        p.tray.remove();
        say("tray removed");
      },
      [&] { say(folderAnswer(p.window)); },
  };
  std::vector<std::jthread> threads;
  for (auto& ask : asks) threads.emplace_back(ask);
  return err;
}

// A dialog opens; the application ends while it is open.
Status theEndAnswersAnOpenDialog(Parts& p) {
  std::jthread asking([&] { say(folderAnswer(p.window)); });
  std::jthread quit([&] {
    // The dialog's opening was asked first, and the loop runs it first.
    std::this_thread::sleep_for(2s);
    p.app.quit();
  });
  return p.app.run();
}

// The user clicks the disabled status line, then "Open", which ends the run.
Status aDisabledItemsClickDoesNothing(Parts& p) {
  p.tray.add("Status", [] { say("clicked Status"); }).setEnabled(false);
  p.tray.add("Open", [&] {
    say("clicked Open");
    p.app.quit();
  });
  std::jthread ready([&] {
    // Answered once the loop runs, after all that was set up before it.
    (void)p.app.open("");
    say("ready");
  });
  return p.app.run();
}

// The image shown is set again, then another twice; the user counts the
// icon's changes from "ready" to the program's end.
Status theSameImageTwiceChangesNothing(Parts& p) {
  std::jthread images([&] {
    (void)p.app.open("");
    say("ready");
    std::this_thread::sleep_for(3s);
    for (int i = 0; i < 3; ++i) p.tray.setImage(image("tray.png"));
    p.tray.setImage(image("tray-warn.png"));
    p.tray.setImage(image("tray-warn.png"));
    (void)p.app.open("");
    say("images set");
    // Time for the desktop to hear of the change before the icon goes.
    std::this_thread::sleep_for(2s);
    p.app.quit();
  });
  return p.app.run();
}

const std::map<std::string, Status (*)(Parts&)> cases = {
    {"OperationsAfterTheEnd", operationsAfterTheEnd},
    {"TheEndAnswersAnOpenDialog", theEndAnswersAnOpenDialog},
    {"ADisabledItemsClickDoesNothing", aDisabledItemsClickDoesNothing},
    {"TheSameImageTwiceChangesNothing", theSameImageTwiceChangesNothing},
};

}  // namespace

int main(int argc, char** argv) {
  auto run = argc == 2 ? cases.find(argv[1]) : cases.end();
  if (run == cases.end()) {
    std::fprintf(stderr, "usage: orvix-shell-contract CASE\n");
    return 2;
  }
  auto noPages = [](http::Request&, http::Response& res) { res.writeHeader(404); };
  auto started =
      shell::App::start({"Contract", "org.orvix.ShellContract", noPages, nullptr, nullptr});
  if (!started.ok() || !started.value()) {
    std::fprintf(stderr, "no application: %s\n",
                 started.ok() ? "another runs" : started.error().text.c_str());
    return 1;
  }
  shell::App& app = *started.value();
  shell::WindowOptions options;
  options.title = "Contract";
  options.size = {300, 200};
  Parts parts{app, app.window(options), app.tray(image("tray.png"), "Contract")};
  return run->second(parts).ok() ? 0 : 1;
}
