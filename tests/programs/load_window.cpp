// orvix-load-window: a window of the real shell whose page sends COUNT
// requests for the helper's status at once, through the dashboard's own
// local API to the helper at SOCKET, and again once all have ended. Once a
// second it prints what the process holds while they are on their way:
//
//   threads T fds F sockets S eventfds E running R answered A
//
// (R: requests in the page handler now; A: requests answered so far). It
// ends when SIGTERM comes. The desktop tests and the load figures read it.
//
//   orvix-load-window SOCKET COUNT
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "core/helper.h"
#include "shell/shell.h"

namespace {

namespace fs = std::filesystem;

struct Counts {
  int threads = 0, fds = 0, sockets = 0, eventfds = 0;
};

Counts holdings() {
  Counts c;
  std::error_code ec;
  for (const auto& t : fs::directory_iterator("/proc/self/task", ec)) {
    (void)t;
    ++c.threads;
  }
  for (const auto& f : fs::directory_iterator("/proc/self/fd", ec)) {
    ++c.fds;
    auto target = fs::read_symlink(f.path(), ec).string();
    if (target.starts_with("socket:")) ++c.sockets;
    if (target == "anon_inode:[eventfd]") ++c.eventfds;
  }
  return c;
}

// Sends count requests at once, and again a moment after all have ended.
std::string page(int count) {
  return "<!doctype html><title>load</title><script>"
         "async function burst() {"
         "  const all = [];"
         "  for (let i = 0; i < " +
         std::to_string(count) +
         "; i++) all.push(fetch('/api/status').then(r => r.text()));"
         "  await Promise.allSettled(all);"
         "  setTimeout(burst, 500);"
         "}"
         "burst();"
         "</script>";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: orvix-load-window SOCKET COUNT\n");
    return 2;
  }
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);

  auto helper = orvix::newHelper(argv[1], nullptr);
  std::string html = page(std::atoi(argv[2]));
  auto api = helper->routes([html](orvix::http::Request&, orvix::http::Response& res) {
    res.setHeader("Content-Type", "text/html");
    res.writeHeader(200);
    res.write(html);
  });
  std::atomic<int> running{0}, answered{0};
  auto counted = [&](orvix::http::Request& req, orvix::http::Response& res) {
    bool status = req.path == "/api/status";
    if (status) ++running;
    api(req, res);
    if (status) {
      --running;
      ++answered;
    }
  };

  auto started =
      orvix::shell::App::start({"Load", "org.orvix.LoadWindow", counted, nullptr, nullptr});
  if (!started.ok() || !started.value()) {
    std::fprintf(stderr, "no window: %s\n",
                 started.ok() ? "another runs" : started.error().text.c_str());
    return 1;
  }
  orvix::shell::App& app = *started.value();
  orvix::shell::WindowOptions options;
  options.title = "Load";
  options.size = {300, 200};
  app.window(options);

  std::jthread report([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      auto c = holdings();
      std::printf("threads %d fds %d sockets %d eventfds %d running %d answered %d\n", c.threads,
                  c.fds, c.sockets, c.eventfds, running.load(), answered.load());
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
  std::jthread quit([&] {
    int sig = 0;
    sigwait(&term, &sig);
    app.quit();
  });
  auto err = app.run();
  ::kill(::getpid(), SIGTERM);  // lets the quit task go when the loop ended by itself
  return !err.ok() ? 1 : 0;
}
