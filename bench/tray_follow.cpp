// How soon the tray icon follows the helper's state: the dashboard with a
// status tick of 2 s on a private desktop with a panel, against the
// simulated helper, switched between states at random moments of the tick.
// Prints each change's time from the switch to the new icon, then the
// median and the worst; the tick itself bounds them from below on average
// (half a tick) and from above (one tick, plus the answer and the bus).
//
//   orvix-tray-follow [ROUNDS]      (default 10; each takes about 3 s)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/assets.h"
#include "core/helper_client.h"
#include "core/tray_look.h"
#include "fixtures/desktop.h"
#include "fixtures/places.h"

namespace {

using namespace std::chrono_literals;
using orvix::Look;
namespace t = orvix::test;

constexpr auto tick = 2s;

std::string built(const std::string& name) {
  return std::string(t::buildDir) + "/" + name;
}

bool tellHelper(const std::string& sock, const std::string& state) {
  orvix::HelperClient client(sock);
  orvix::http::StringBody sent(R"({"state":")" + state + R"("})");
  auto out = client.send(
      "POST", "/sim/state", &sent, {}, [](int, std::string_view) { return true; }, 1 << 16);
  return out.answered && out.status == 200;
}

bool shows(t::Tray& tray, Look look) {
  std::string file = tray.icon();
  return !file.empty() &&
         t::Scratch::read(file) == orvix::assets().at(std::string(orvix::lookImage(look)));
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  t::Desktop desk;
  desk.panel();
  t::Tray tray(desk);
  std::string sock = desk.dir() / "api.sock";
  auto sim = desk.start("sim", built("orvix-helper-sim"), {"serve", sock});
  if (!t::eventually([&] { return std::filesystem::exists(sock); })) {
    std::fprintf(stderr, "the simulated helper did not come up\n");
    return 1;
  }
  auto app = desk.start("app", built("orvix-paced-dashboard"),
                        {std::to_string(std::chrono::milliseconds(tick).count())},
                        {"ORVIX_HELPER_SOCK=" + sock, "ORVIX_GUI_HIDDEN=1"});
  if (!t::eventually([&] { return shows(tray, Look::plain); })) {
    std::fprintf(stderr, "the tray icon never showed the online node\n");
    return 1;
  }

  std::mt19937 random(std::random_device{}());
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    bool warn = i % 2 == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 2000));
    if (!tellHelper(sock, warn ? "problems" : "online")) {
      std::fprintf(stderr, "the simulated helper did not take the state\n");
      return 1;
    }
    auto from = std::chrono::steady_clock::now();
    if (!t::eventually([&] { return shows(tray, warn ? Look::warn : Look::plain); }, 30s)) {
      std::fprintf(stderr, "the icon did not follow within 30 s\n");
      return 1;
    }
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count());
    std::printf("%-8s %6.0f ms\n", warn ? "problems" : "online", ms.back());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("tick %lld ms, %d changes: median %.0f ms, worst %.0f ms\n",
              static_cast<long long>(std::chrono::milliseconds(tick).count()), rounds,
              ms[ms.size() / 2], ms.back());
  return 0;
}
