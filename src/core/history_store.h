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
#include "core/zone.h"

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

// The user's days that have reads, oldest first, each from the local
// midnight it began at: its reads and their shares online and running.
struct Days {
  std::vector<int64_t> at, n;
  std::vector<double> online, active;
};

// A span's points, oldest first: each a sample or a summary of n samples.
// Figures are means over the whole reads in the point, none where it had
// none; why is empty when at least one read was whole. A year's points are
// the user's days. The days cover the span's whole days, the first from its
// midnight, so that every span says the same of a day.
struct Series {
  int64_t from = 0;
  int64_t to = 0;
  int64_t step = 0;
  std::vector<int64_t> at, n;
  std::vector<std::string> why;
  std::vector<std::optional<double>> used, down, up, online, active;
  Days days;
};

class HistoryStore {
 public:
  static constexpr int version = 1;

  // Opens the file at path, making it and its folder when missing, and
  // brings its schema to this version. A file that is no database, damaged,
  // of a version this program does not know, or no regular file at all, is
  // moved aside (aside gets its new name) and a new one begun.
  static Result<std::unique_ptr<HistoryStore>> open(const std::string& path, std::string& aside);
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // Stores the sample and, when its time is settled (a clock the writer
  // believes), summarises what that time has completed and drops what is
  // past keeping, in one transaction. A sample of a clock not yet believed
  // is only stored: it is summarised once a believed time passes it.
  [[nodiscard]] Status add(const Sample& s, bool settled = true);
  // Summarises the buckets that end by now and drops rows past keeping. A
  // now behind the summaries (the clock went back) moves them back to it,
  // as far as the samples kept can make them again, so that what comes is
  // summarised too.
  [[nodiscard]] Status tidy(int64_t now);
  // Whether the last failure was SQLite's answer for a damaged file.
  bool damaged() const;

 private:
  struct Db;
  explicit HistoryStore(std::unique_ptr<Db> db);
  // How far the tier has been summarised; none before its first summary.
  std::optional<int64_t> markOf(const Tier& tier);
  std::optional<int64_t> firstSample();
  Status setMark(const Tier& tier, int64_t upto);
  std::unique_ptr<Db> db_;
};

// Moves the file at path and its journal aside under one new name, kept for
// whoever wants to look at it; returns that name.
Result<std::string> setAside(const std::string& path);

// The span's points up to now, read from the file at path through a
// connection of its own; no file yet is an empty history. A file that
// cannot be read is an error, never an empty history; sys is EBUSY when
// another program held it locked past a short wait.
Result<Series> readHistory(const std::string& path, const Span& span, int64_t now,
                           const Zone& zone = {});

}  // namespace orvix
