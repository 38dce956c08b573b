#include "core/self_replace.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

#include "base/log.h"
#include "base/ticker.h"
#include "os/process.h"

namespace orvix {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for serial to give more than base, until the deadline; false when
// life ended meanwhile.
bool awaitNewer(std::stop_token life,
                const std::function<std::optional<int64_t>(std::stop_token)>& serial, int64_t base,
                const WatchTimes& times) {
  const auto deadline = Clock::now() + times.deadline;
  Ticker poll(times.poll);
  while (Clock::now() < deadline) {
    if (serial(life).value_or(0) > base) return true;
    if (!poll.wait(life)) return false;
  }
  return !life.stop_requested();
}

std::vector<std::string> handOverEnv(bool hidden) {
  auto env = os::environment();
  std::erase_if(env, [](const std::string& e) { return e.starts_with("ORVIX_GUI_HIDDEN="); });
  if (hidden) env.push_back("ORVIX_GUI_HIDDEN=1");
  return env;
}

std::string nameOf(const std::string& entry) {
  // Windows keeps per-drive folders in entries such as "=C:=C:\x".
  std::string name = entry.substr(0, entry.find('=', 1));
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// An optional sign, then decimal digits and nothing else; none for anything
// else, and for a number out of range.
std::optional<int64_t> decimal(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc()) return std::nullopt;
  return text[0] == '-' ? -n : n;
}

}  // namespace

SelfFile identify(std::string path) {
  SelfFile f{std::move(path), std::nullopt};
  auto id = os::fileId(f.path);
  if (id.ok()) f.id = id.value();
  return f;
}

const SelfFile& selfFile() {
  // A function-local static is initialised once, even by concurrent first callers.
  static const SelfFile self = [] {
    auto path = os::selfPath();
    return path.ok() ? identify(path.value()) : SelfFile{};
  }();
  return self;
}

bool replaced() {
  return replaced(selfFile());
}

bool replaced(const SelfFile& self) {
  if (!self.id) return false;
  auto now = os::fileId(self.path);
  return now.ok() && !(now.value() == *self.id);
}

void watchSelf(std::stop_token life, std::function<bool()> hiddenProbe,
               std::function<std::optional<int64_t>(std::stop_token)> serial, WatchTimes times,
               std::function<void()> leaving) {
  const SelfFile& self = selfFile();
  if (!self.id) return;
  const os::FileId reference = *self.id;
  // The new file that a restart failed into. Antivirus may hold a new file
  // for a while, or quarantine it and give it back, so it is tried again at
  // each tick while it stays; the log tells of it once.
  std::optional<os::FileId> failed;
  int64_t base = serial(life).value_or(0);
  Ticker ticker(times.tick);
  while (ticker.wait(life)) {
    auto now = os::fileId(self.path);
    if (base == 0) base = serial(life).value_or(0);
    if (!now.ok() || now.value() == reference) continue;
    bool again = failed == now.value();
    if (!again && !awaitNewer(life, serial, base, times)) return;
    auto env = handOverEnv(hiddenProbe());
    if (!again) log::print("a new app at " + self.path + ", restarting into it");
    auto err = restartInto(self.path, std::move(env), times.grace, leaving);
    if (!again) log::print("restart: " + err.error().text + ", the old app keeps running");
    failed = now.value();
  }
}

Status restartInto(const std::string& path, std::vector<std::string> env,
                   std::chrono::milliseconds grace, const std::function<void()>& leaving) {
  auto args = os::selfArgs();
  if (!args.ok()) return args.error();
  env.push_back("ORVIX_GUI_WAIT=" + std::to_string(os::processId()));
  if (auto err = process::spawn(path, args.value(), lastWins(env), grace); !err.ok()) return err;
  if (leaving) leaving();
  std::_Exit(0);
}

void waitOld(std::chrono::milliseconds limit) {
  const char* text = std::getenv("ORVIX_GUI_WAIT");
  if (!text) return;
  auto id = decimal(text);
  if (!id || *id <= 0) return;
  os::unsetEnv("ORVIX_GUI_WAIT");
  os::waitProcess(*id, limit);
}

std::vector<std::string> lastWins(const std::vector<std::string>& env) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (auto e = env.rbegin(); e != env.rend(); ++e) {
    if (seen.insert(nameOf(*e)).second) kept.push_back(*e);
  }
  std::reverse(kept.begin(), kept.end());
  return kept;
}

}  // namespace orvix
