#include "history_sim.h"

#include <cmath>
#include <numbers>

namespace orvix::devsim {

namespace {

constexpr int64_t day = 86400;
constexpr double TB = 1e12;

// A fixed mix of the time: the same stretch is the same gap on every run.
uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  return x ^ (x >> 33);
}

// A share from 0 to 1 fixed for the slot of the given length that holds at.
double chance(int64_t at, int64_t slot, uint64_t salt) {
  return static_cast<double>(mix(static_cast<uint64_t>(at / slot) * 31 + salt) % 10000) / 10000;
}

}  // namespace

std::optional<Sample> simulatedSample(int64_t at, int64_t start) {
  // The app not running: a night in every dozen or so, 22:00 to 07:00.
  int64_t hour = (at % day) / 3600;
  if ((hour >= 22 || hour < 7) && chance(at - 7 * 3600, day, 1) < 0.08) return std::nullopt;
  Sample s;
  s.at = at;
  // The helper away for an afternoon now and then, and once in a while not
  // letting this user ask.
  if (hour >= 13 && hour < 16 && chance(at, day, 2) < 0.04) {
    s.why = "no_helper";
    return s;
  }
  if (hour == 9 && chance(at, day, 3) < 0.02) {
    s.why = "not_allowed";
    return s;
  }
  double age = static_cast<double>(at - start) / day;
  double phase = 2 * std::numbers::pi * static_cast<double>(at % day) / day;
  s.state = "active";
  s.answered = true;
  // Offline for an hour on some days: the relay not reached.
  s.online = !(hour == 4 && chance(at, day, 4) < 0.1);
  s.used = static_cast<int64_t>(std::min(3.5 * TB, 0.05 * TB + age * 0.0045 * TB));
  s.down = static_cast<int64_t>(
      std::max(0.0, 60e6 + 30e6 * std::sin(phase) + 10e6 * chance(at, 900, 5)));
  s.up =
      static_cast<int64_t>(std::max(0.0, 25e6 + 15e6 * std::cos(phase) + 5e6 * chance(at, 900, 6)));
  s.shards = *s.used / 2'300'000;
  s.total = static_cast<int64_t>(8 * TB);
  s.free = *s.total - *s.used - static_cast<int64_t>(0.4 * TB);
  s.windows = {0.999, 0.998, 0.997, 0.995};
  return s;
}

Status fillHistory(const std::string& path, int64_t now, int years,
                   const std::function<void(double)>& progress) {
  std::string aside;
  auto store = HistoryStore::open(path, aside);
  if (!store.ok()) return store.error();
  int64_t start = now - years * 365 * day;
  int64_t fine = now - rawTier.keep;
  int64_t told = start;
  for (int64_t at = start; at <= now; at += at < fine ? 300 : 15) {
    if (auto s = simulatedSample(at, start)) {
      if (auto done = store.value()->add(*s); !done.ok()) return done;
    }
    if (progress && at - told >= 30 * day) {
      told = at;
      progress(static_cast<double>(at - start) / static_cast<double>(now - start));
    }
  }
  return store.value()->tidy(now);
}

}  // namespace orvix::devsim
