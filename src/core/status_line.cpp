#include "core/status_line.h"

#include "base/text.h"
#include "base/ticker.h"

namespace orvix {
namespace {

// The helper's text goes into a menu label and a tooltip that the desktop
// lays out whole: past this many characters it is cut.
constexpr size_t lineLength = 80;

}  // namespace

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

}  // namespace orvix
