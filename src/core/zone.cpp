#include "core/zone.h"

#include <algorithm>
#include <charconv>

namespace orvix {

namespace {

// Real zones lie within 14 hours of UTC; a span of two years meets a few
// changes a year.
constexpr int64_t widest = 18 * 60;
constexpr size_t mostChanges = 16;

std::optional<int64_t> number(std::string_view text) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

std::optional<int64_t> minutes(std::string_view text) {
  auto n = number(text);
  if (!n || *n < -widest || *n > widest) return std::nullopt;
  return *n * 60;
}

}  // namespace

std::optional<Zone> Zone::parse(std::string_view text) {
  Zone z;
  size_t comma = text.find(',');
  auto first = minutes(text.substr(0, comma));
  if (!first) return std::nullopt;
  z.first_ = *first;
  while (comma != std::string_view::npos) {
    text.remove_prefix(comma + 1);
    comma = text.find(',');
    std::string_view change = text.substr(0, comma);
    size_t colon = change.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto at = number(change.substr(0, colon));
    auto off = minutes(change.substr(colon + 1));
    if (!at || !off || z.changes_.size() == mostChanges) return std::nullopt;
    if (!z.changes_.empty() && *at <= z.changes_.back().first) return std::nullopt;
    z.changes_.emplace_back(*at, *off);
  }
  return z;
}

int64_t Zone::offset(int64_t t) const {
  auto after = std::upper_bound(changes_.begin(), changes_.end(), t,
                                [](int64_t at, const auto& change) { return at < change.first; });
  return after == changes_.begin() ? first_ : std::prev(after)->second;
}

int64_t Zone::dayStart(int64_t t) const {
  constexpr int64_t day = 86400;
  auto local = t + offset(t);
  int64_t midnight = (local >= 0 ? local : local - day + 1) / day * day;
  // Midnight's own offset may differ from t's when a change fell in between
  // (at 02:00 or 03:00, as most zones change).
  int64_t start = midnight - offset(t);
  return midnight - offset(start);
}

}  // namespace orvix
