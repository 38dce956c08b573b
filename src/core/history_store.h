// The node's history as the app keeps it: one SQLite file, its schema and
// the schema's version. Every sample for two days, five-minute summaries for
// 90 days, hourly ones for two years. Nothing else in the program writes SQL.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvix {

// One read of the status, as the tray loop made it. A failed read has a why
// ("no_helper", "not_allowed", "not_ready", "cut") and no figures.
struct Sample {
  int64_t at = 0;  // Unix seconds
  std::string why;
  std::string state;  // the node's, such as "active"; empty without a node
  bool answered = false;
  bool online = false;
  std::optional<int64_t> used, down, up, shards, free, total;
  std::array<std::optional<double>, 4> windows;  // 24 h, epoch, month, year
};

// How long each resolution is kept, and its step (0: every sample).
struct Tier {
  int64_t step;
  int64_t keep;
};
inline constexpr Tier rawTier{0, 48 * 3600};
inline constexpr Tier fineTier{300, 90 * 86400};
inline constexpr Tier coarseTier{3600, 730 * 86400};

// A span the page can ask for: its name, its length back from now, the
// resolution it reads and the step of its points.
struct Span {
  std::string_view name;
  int64_t length;
  Tier tier;
  int64_t step;
};
inline constexpr std::array<Span, 4> spans{{
    {"24h", 86400, rawTier, 0},
    {"7d", 7 * 86400, fineTier, 300},
    {"30d", 30 * 86400, coarseTier, 3600},
    {"1y", 365 * 86400, coarseTier, 86400},
}};
const Span* findSpan(std::string_view name);

// A span's points, oldest first: each a sample or a summary of n samples.
// Figures are means over the whole reads in the point, none where it had
// none; why is empty when at least one read was whole.
struct Series {
  int64_t from = 0;
  int64_t to = 0;
  int64_t step = 0;
  std::vector<int64_t> at, n;
  std::vector<std::string> why;
  std::vector<std::optional<double>> used, down, up, online, active;
};

class HistoryStore {
 public:
  static constexpr int version = 1;

  // Opens the file at path, making it and its folder when missing, and
  // brings its schema to this version. A file that is no database, or whose
  // schema is newer, is moved aside (aside gets its new name) and a new one
  // begun.
  static Result<std::unique_ptr<HistoryStore>> open(const std::string& path, std::string& aside);
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // Stores the sample, then summarises what time has completed by its time
  // and drops what is past keeping, in one transaction.
  [[nodiscard]] Status add(const Sample& s);
  // Summarises the buckets that end by now and drops rows past keeping.
  [[nodiscard]] Status tidy(int64_t now);

 private:
  struct Db;
  explicit HistoryStore(std::unique_ptr<Db> db);
  std::unique_ptr<Db> db_;
};

// The span's points up to now, read from the file at path through a
// connection of its own; no file yet is an empty history.
Result<Series> readHistory(const std::string& path, const Span& span, int64_t now);

}  // namespace orvix
