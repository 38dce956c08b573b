// orvix-devserve: serves one face's page handler over HTTP on 127.0.0.1, so
// that a browser and black-box tests reach the pages and the local API as the
// window would. A development and test tool, never part of the product.
//
//   orvix-devserve [--face dashboard|setup|remove] [--helper PATH] [--port N] [--sample]
//
// Prints http://127.0.0.1:PORT/ as its first line and serves until it gets
// SIGINT or SIGTERM. Only requests to that address are served, and none that
// another site's page sent: the local API stops the node and writes the
// start-at-log-in entry. The dashboard face talks to the helper service at
// ORVIX_HELPER_SOCK and keeps its settings where the app does. What the
// window would do is printed instead: "open ADDRESS" for the browser, "fit N"
// for growing the window. The folder dialog answers the folder named by
// ORVIX_DEVSERVE_PICK, or "cancelled by user" when that is unset or empty.
// The dashboard's history is the app's own file ($XDG_DATA_HOME/orvix-node);
// with --sample the status is read every 15 seconds into it, as the tray
// does, so that the History view fills.
// The setup and remove faces run the wizard's local API with the helper
// program at --helper (open /setup.html or /remove.html); the page's close
// request ends the server with status 0.
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "base/assets.h"
#include "base/ticker.h"
#include "core/helper.h"
#include "core/history.h"
#include "core/settings.h"
#include "core/setup.h"
#include "devhttp.h"
#include "os/os.h"

namespace {

std::mutex outLock;

void say(const std::string& line) {
  std::lock_guard lock(outLock);
  std::cout << line << std::endl;
}

orvix::Result<std::string> pickFromEnvironment(const std::string&) {
  const char* folder = std::getenv("ORVIX_DEVSERVE_PICK");
  if (!folder || folder[0] == '\0') return orvix::Error{"cancelled by user"};
  return std::string(folder);
}

orvix::Status openByPrinting(const std::string& url) {
  say("open " + url);
  return {};
}

struct Options {
  std::string face = "dashboard";
  std::string helper;
  int port = 0;
  bool sample = false;
};

[[noreturn]] void usage() {
  std::cerr << "usage: orvix-devserve [--face dashboard|setup|remove] [--helper PATH] [--port N] "
               "[--sample]\n";
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--sample") {
      o.sample = true;
      continue;
    }
    if (i + 1 >= argc) usage();
    std::string value = argv[++i];
    if (arg == "--face") {
      o.face = value;
    } else if (arg == "--helper") {
      o.helper = value;
    } else if (arg == "--port") {
      o.port = std::atoi(value.c_str());
    } else {
      usage();
    }
  }
  bool wizard = o.face == "setup" || o.face == "remove";
  if (o.face != "dashboard" && !wizard) usage();
  if (wizard && o.helper.empty()) usage();
  return o;
}

std::string helperSocket() {
  const char* sock = std::getenv("ORVIX_HELPER_SOCK");
  return sock && sock[0] ? sock : orvix::os::defaultSocket();
}

}  // namespace

int main(int argc, char** argv) {
  Options opts = parse(argc, argv);

  // Every thread inherits the mask, so only sigwait below sees the signals.
  sigset_t ends;
  sigemptyset(&ends);
  sigaddset(&ends, SIGINT);
  sigaddset(&ends, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &ends, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  auto files = orvix::http::fileServer(orvix::assets());
  std::unique_ptr<orvix::Helper> helper;
  std::unique_ptr<orvix::History> history;
  std::unique_ptr<orvix::Setup> setup;
  orvix::http::Handler handler;
  if (opts.face == "dashboard") {
    helper = orvix::newHelper(helperSocket(), openByPrinting);
    helper->conf = orvix::settingsFiles();
    helper->pick = pickFromEnvironment;
    helper->fit = [](int pixels) { say("fit " + std::to_string(pixels)); };
    orvix::History::Options kept;
    kept.path = orvix::historyFile();
    history = std::make_unique<orvix::History>(kept);
    helper->sampled = [&history](const orvix::StatusRead& read) { history->take(read); };
    handler = orvix::historyRoutes(*history, helper->routes(files));
  } else {
    setup = std::make_unique<orvix::Setup>(opts.helper);
    setup->open = openByPrinting;
    setup->pick = pickFromEnvironment;
    setup->quit = [] { ::kill(::getpid(), SIGTERM); };
    handler = setup->routes(files);
  }

  auto fd = orvix::devhttp::listenTcp(opts.port);
  if (!fd.ok()) {
    std::cerr << "orvix-devserve: " << fd.error().text << "\n";
    return 1;
  }
  std::string address = "127.0.0.1:" + std::to_string(orvix::devhttp::boundPort(fd.value()));
  say("http://" + address + "/");
  {
    orvix::devhttp::Server server(fd.value(), handler, orvix::devhttp::ownSite({address}));
    // The tray's reads, for the history: the window's process makes them.
    std::jthread sampler;
    if (helper && opts.sample) {
      sampler = std::jthread([&helper](std::stop_token life) {
        orvix::Ticker ticker(std::chrono::seconds(15));
        do {
          (void)helper->status(life);
        } while (ticker.wait(life));
      });
    }
    int sig = 0;
    sigwait(&ends, &sig);
  }
  return 0;
}
