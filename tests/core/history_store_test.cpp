#include "core/history_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

#include "fixtures/scratch.h"

namespace orvix {
namespace {

namespace fs = std::filesystem;

// An hour's start, so that every bucket below begins at a known second.
constexpr int64_t base = 1'700'000'000 / 86400 * 86400;

Sample whole(int64_t at, int64_t used, bool online = true, std::string state = "active") {
  Sample s;
  s.at = at;
  s.state = std::move(state);
  s.answered = true;
  s.online = online;
  s.used = used;
  s.down = used * 10;
  s.up = used * 2;
  return s;
}

Sample failed(int64_t at, std::string why) {
  Sample s;
  s.at = at;
  s.why = std::move(why);
  return s;
}

// A row count of the file, read past the store as a second program would.
int64_t rows(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

class HistoryStoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<HistoryStore> open() {
    std::string aside;
    auto store = HistoryStore::open(path, aside);
    EXPECT_TRUE(store.ok()) << (store.ok() ? "" : store.error().text);
    EXPECT_EQ(aside, "");
    return store.ok() ? std::move(store.value()) : nullptr;
  }
  Series read(std::string_view span, int64_t now) {
    auto got = readHistory(path, *findSpan(span), now);
    EXPECT_TRUE(got.ok()) << (got.ok() ? "" : got.error().text);
    return got.ok() ? got.value() : Series{};
  }

  test::Scratch dir;
  std::string path = dir / "deep/er/history.db";
};

TEST_F(HistoryStoreTest, SummarisesABucketOnceItsTimeHasPassed) {
  struct Case {
    const char* what;
    std::vector<Sample> samples;
    int64_t now;
    std::vector<int64_t> at, n;
    std::vector<std::optional<double>> used, online;
    std::vector<std::string> why;
  };
  const Case cases[] = {
      {"a bucket still running is not summarised",
       {whole(base, 100), whole(base + 299, 300)},
       base + 299,
       {},
       {},
       {},
       {},
       {}},
      {"the bucket's last second ends it",
       {whole(base, 100), whole(base + 299, 300)},
       base + 300,
       {base},
       {2},
       {200},
       {1},
       {""}},
      {"a sample on the bucket's end opens the next",
       {whole(base + 1, 100), whole(base + 300, 300)},
       base + 600,
       {base, base + 300},
       {1, 1},
       {100, 300},
       {1, 1},
       {"", ""}},
      {"the shares count the failed reads, the figures only the whole ones",
       {whole(base, 100, true), whole(base + 15, 300, false), failed(base + 30, "no_helper"),
        failed(base + 45, "no_helper")},
       base + 300,
       {base},
       {4},
       {200},
       {0.25},
       {""}},
      {"a bucket of failed reads is a gap with its reason",
       {failed(base, "not_allowed"), failed(base + 15, "not_allowed")},
       base + 300,
       {base},
       {2},
       {std::nullopt},
       {0},
       {"not_allowed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "deep");
    auto store = open();
    ASSERT_TRUE(store);
    for (const auto& s : c.samples) ASSERT_TRUE(store->add(s).ok());
    ASSERT_TRUE(store->tidy(c.now).ok());
    Series got = read("7d", c.now);
    EXPECT_EQ(got.step, 300);
    EXPECT_EQ(got.at, c.at);
    EXPECT_EQ(got.n, c.n);
    EXPECT_EQ(got.used, c.used);
    EXPECT_EQ(got.online, c.online);
    EXPECT_EQ(got.why, c.why);
  }
}

TEST_F(HistoryStoreTest, EachSpanReadsItsResolution) {
  auto store = open();
  ASSERT_TRUE(store);
  // Three days of a sample a minute, every one online and active, with an
  // hour in the middle of the second day in which the helper was away.
  int64_t end = base + 3 * 86400;
  for (int64_t t = base; t < end; t += 60) {
    bool away = t >= base + 86400 + 12 * 3600 && t < base + 86400 + 13 * 3600;
    ASSERT_TRUE(store->add(away ? failed(t, "no_helper") : whole(t, t - base)).ok());
  }
  ASSERT_TRUE(store->tidy(end).ok());
  struct Case {
    const char* span;
    int64_t step;
    size_t points;
  };
  const Case cases[] = {
      {"24h", 0, 1439},  // every sample after the day's first second
      {"7d", 300, 3 * 288},
      {"30d", 3600, 3 * 24},
      {"1y", 86400, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.span);
    Series got = read(c.span, end);
    EXPECT_EQ(got.step, c.step);
    EXPECT_EQ(got.to, end);
    EXPECT_EQ(got.at.size(), c.points);
    EXPECT_EQ(got.why.size(), c.points);
    EXPECT_EQ(got.used.size(), c.points);
    for (size_t i = 1; i < got.at.size(); ++i) ASSERT_GT(got.at[i], got.at[i - 1]);
  }
  Series hours = read("30d", end);
  size_t gaps = 0;
  for (size_t i = 0; i < hours.at.size(); ++i) {
    if (hours.why[i].empty()) continue;
    ++gaps;
    EXPECT_EQ(hours.at[i], base + 86400 + 12 * 3600);
    EXPECT_EQ(hours.why[i], "no_helper");
    EXPECT_EQ(hours.used[i], std::nullopt);
    EXPECT_EQ(hours.online[i], 0);
  }
  EXPECT_EQ(gaps, 1u);
  // A day's point weighs its hours by their reads: the hour away is a 24th.
  Series days = read("1y", end);
  ASSERT_EQ(days.online.size(), 3u);
  EXPECT_EQ(days.online[0], 1);
  EXPECT_NEAR(*days.online[1], 23.0 / 24, 1e-9);
  EXPECT_EQ(days.why[1], "");
}

TEST_F(HistoryStoreTest, DropsRowsPastKeepingAndNoSooner) {
  auto store = open();
  ASSERT_TRUE(store);
  struct Case {
    const char* what;
    const char* count;
    int64_t age;
    bool kept;
  };
  const Case cases[] = {
      {"a sample 48 hours old", "SELECT COUNT(*) FROM sample WHERE at = ", 48 * 3600, true},
      {"a sample a second older", "SELECT COUNT(*) FROM sample WHERE at = ", 48 * 3600 + 1, false},
      {"a five-minute summary 90 days old",
       "SELECT COUNT(*) FROM summary WHERE res = 300 AND at = ", 90 * 86400, true},
      {"one a bucket older",
       "SELECT COUNT(*) FROM summary WHERE res = 300 AND at = ", 90 * 86400 + 300, false},
      {"an hourly summary two years old",
       "SELECT COUNT(*) FROM summary WHERE res = 3600 AND at = ", 730 * 86400, true},
      {"one an hour older",
       "SELECT COUNT(*) FROM summary WHERE res = 3600 AND at = ", 730 * 86400 + 3600, false},
  };
  int64_t now = base + 800 * 86400;
  for (const auto& c : cases) ASSERT_TRUE(store->add(whole(now - c.age, 1)).ok());
  ASSERT_TRUE(store->tidy(now).ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rows(path, c.count + std::to_string(now - c.age)), c.kept ? 1 : 0);
  }
}

TEST_F(HistoryStoreTest, NoFileIsAnEmptyHistory) {
  Series got = read("24h", base);
  EXPECT_TRUE(got.at.empty());
  EXPECT_EQ(got.from, base - 86400);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(HistoryStoreTest, KeepsWhatItHadAcrossOpens) {
  {
    auto store = open();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->add(whole(base, 7)).ok());
  }
  auto again = open();
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->add(whole(base + 15, 9)).ok());
  Series got = read("24h", base + 15);
  EXPECT_EQ(got.used, (std::vector<std::optional<double>>{7, 9}));
  EXPECT_EQ(rows(path, "PRAGMA user_version"), HistoryStore::version);
  EXPECT_EQ(rows(path, "SELECT COUNT(*) FROM pragma_journal_mode WHERE journal_mode = 'wal'"), 1);
}

void setVersion(const std::string& path, int version) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, ("PRAGMA user_version = " + std::to_string(version)).c_str(), nullptr, nullptr,
               nullptr);
  sqlite3_close(db);
}

// A file of a day of samples, forty of its pages in the middle overwritten
// (the header and the schema kept) as a failing disk or a stray program
// leaves them.
void damagedFile(const std::string& path) {
  constexpr int first = 20, pages = 40;
  {
    std::string aside;
    auto store = HistoryStore::open(path, aside);
    ASSERT_TRUE(store.ok());
    for (int64_t t = base; t < base + 86400; t += 15)
      ASSERT_TRUE(store.value()->add(whole(t, 1)).ok());
  }
  ASSERT_GT(fs::file_size(path), static_cast<uintmax_t>(first + pages) * 4096);
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(first * 4096);
  std::string junk(static_cast<size_t>(pages) * 4096, '\x5a');
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

// A file that is no database of this program's is kept beside a new one.
TEST_F(HistoryStoreTest, MovesAsideAFileItCannotUse) {
  struct Case {
    const char* what;
    std::function<void()> make;
    bool readable;  // whether the page reads it as an empty history, or an error
  };
  const Case cases[] = {
      {"not a database",
       [&] {
         fs::create_directories(fs::path(path).parent_path());
         dir.file("deep/er/history.db", std::string(8192, 'x'));
       },
       true},
      {"a newer schema",
       [&] {
         {
           auto store = open();
           ASSERT_TRUE(store);
           ASSERT_TRUE(store->add(whole(base, 1)).ok());
         }
         setVersion(path, 2);
       },
       true},
      {"a negative version",
       [&] {
         fs::create_directories(fs::path(path).parent_path());
         setVersion(path, -1);
       },
       true},
      {"forty pages overwritten, the header kept", [&] { damagedFile(path); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "deep");
    c.make();
    std::string before = test::Scratch::read(path);
    ASSERT_FALSE(before.empty());
    // The page reads nothing of a file that is not the program's own, and
    // tells a damaged one from an empty history.
    auto seen = readHistory(path, *findSpan("24h"), base + 86400);
    EXPECT_EQ(seen.ok(), c.readable);
    if (seen.ok()) {
      EXPECT_TRUE(seen.value().at.empty());
    }
    std::string aside;
    auto store = HistoryStore::open(path, aside);
    ASSERT_TRUE(store.ok()) << store.error().text;
    EXPECT_NE(aside, "");
    EXPECT_EQ(test::Scratch::read(aside), before);
    ASSERT_TRUE(store.value()->add(whole(base + 60, 5)).ok());
    Series got = read("24h", base + 60);
    EXPECT_EQ(got.used, (std::vector<std::optional<double>>{5}));
  }
}

// A file of no version yet (made empty by someone, or left by a program
// that died before its first step) is brought up to this one.
TEST_F(HistoryStoreTest, MigratesAFileFromTheStart) {
  fs::create_directories(fs::path(path).parent_path());
  dir.file("deep/er/history.db", "");
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->add(whole(base, 11)).ok());
  EXPECT_EQ(rows(path, "PRAGMA user_version"), HistoryStore::version);
  EXPECT_EQ(read("24h", base).used, (std::vector<std::optional<double>>{11}));
}

// A history kept sparsely over 200 days: each span reaches back its own
// length, the year as far as the history goes, which only the hourly
// summaries (kept two years) can give; the five-minute ones keep 90 days.
TEST_F(HistoryStoreTest, EachSpanReachesBackItsLength) {
  auto store = open();
  ASSERT_TRUE(store);
  constexpr int64_t day = 86400;
  int64_t end = base + 200 * day;
  for (int64_t t = base; t <= end; t += 5 * 3600) ASSERT_TRUE(store->add(whole(t, 1)).ok());
  ASSERT_TRUE(store->tidy(end).ok());
  struct Case {
    const char* span;
    int64_t back;  // how far back the first point lies, at most a few hours less
  };
  const Case cases[] = {{"7d", 7 * day}, {"30d", 30 * day}, {"1y", 200 * day}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.span);
    Series got = read(c.span, end);
    ASSERT_FALSE(got.at.empty());
    EXPECT_GE(got.at.front(), end - c.back - got.step);
    EXPECT_LE(got.at.front(), end - c.back + 5 * 3600);
  }
}

// The user's days, either side of UTC and half an hour off the hour: every
// span says the same of each day it shows, counted from its local midnight,
// and what it says is what the samples of that day were.
TEST_F(HistoryStoreTest, EverySpanCountsTheUsersDaysAlike) {
  auto store = open();
  ASSERT_TRUE(store);
  constexpr int64_t day = 86400;
  // 20:20 UTC: an hour or more into the day in each zone below.
  int64_t end = base + 12 * day + 20 * 3600 + 1234;
  // A sample every five minutes, then every minute for the last two days;
  // offline from the half hour to the hour every seventh hour, so that a
  // day that begins on a half hour counts differently from one on the hour.
  auto online = [](int64_t t) { return !((t / 3600) % 7 == 0 && t % 3600 >= 1800); };
  std::vector<int64_t> taken;
  for (int64_t t = base; t <= end; t += t < end - 2 * day ? 300 : 60) {
    ASSERT_TRUE(store->add(whole(t, 1, online(t))).ok());
    taken.push_back(t);
  }
  struct Case {
    const char* zone;
    std::optional<int64_t> east;  // a fixed offset, for the samples' own count
  };
  const Case cases[] = {
      {"-480,1772964000:-420,1793523600:-480", std::nullopt},  // Los Angeles
      {"540", 9 * 3600},                                       // Tokyo
      {"330", 330 * 60},                                       // Kolkata
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    Zone zone = *Zone::parse(c.zone);
    std::map<int64_t, std::tuple<int64_t, double, double>> seen;  // day: n, online, active
    for (const char* span : {"24h", "7d", "30d", "1y"}) {
      SCOPED_TRACE(span);
      auto got = readHistory(path, *findSpan(span), end, zone);
      ASSERT_TRUE(got.ok());
      const Days& d = got.value().days;
      ASSERT_FALSE(d.at.empty());
      EXPECT_EQ(d.at.back(), zone.dayStart(end)) << "today is a day of its own";
      for (size_t i = 0; i < d.at.size(); ++i) {
        EXPECT_EQ(zone.dayStart(d.at[i]), d.at[i]);
        auto [it, fresh] = seen.try_emplace(d.at[i], d.n[i], d.online[i], d.active[i]);
        if (fresh) continue;
        EXPECT_EQ(std::get<0>(it->second), d.n[i]) << d.at[i];
        EXPECT_NEAR(std::get<1>(it->second), d.online[i], 1e-9) << d.at[i];
      }
      if (std::string(span) == "1y") {
        EXPECT_EQ(got.value().at.back(), zone.dayStart(end)) << "today's point is today's";
        for (int64_t at : got.value().at) EXPECT_EQ(zone.dayStart(at), at);
      }
    }
    if (!c.east) continue;
    // The samples' own count of each day, today's too: the five-minute
    // summaries, and the samples after the last of them.
    for (const auto& [at, figures] : seen) {
      if (at < end - 80 * day) continue;
      int64_t n = 0, up = 0;
      for (int64_t t : taken) {
        if ((t + *c.east) / day * day - *c.east != at) continue;
        ++n;
        up += online(t);
      }
      EXPECT_EQ(std::get<0>(figures), n) << at;
      EXPECT_NEAR(std::get<1>(figures), static_cast<double>(up) / static_cast<double>(n), 1e-9)
          << at;
    }
  }
}

}  // namespace
}  // namespace orvix
