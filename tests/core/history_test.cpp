#include "core/history.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <numeric>

#include "base/json.h"
#include "fixtures/scratch.h"

namespace orvix {
namespace {

constexpr int64_t base = 1'700'000'000 / 86400 * 86400;

// The samples kept in the file past a time, read past the store.
int64_t rowsAfter(const std::string& path, int64_t at) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sample WHERE at > ?", -1, &st, nullptr);
  sqlite3_bind_int64(st, 1, at);
  int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

const char* const fullDocument = R"({
  "helper": {"serial": 3},
  "node": {"state": "active", "enabled": true, "free": 900, "total": 4000},
  "relay": {"answered": true, "online": true, "since": 5,
            "stats": {"state": "active", "used": 1200, "down": 94000000, "up": 38000000,
                      "shards": 12, "windows": [0.99, 0.98, 0.97, 0.5]}},
  "updating": "", "move": null, "problems": []
})";

TEST(HistorySample, ReadsTheFiguresOfAWholeDocument) {
  Sample s = sampleOf({fullDocument, ""}, base);
  EXPECT_EQ(s.at, base);
  EXPECT_EQ(s.why, "");
  EXPECT_EQ(s.state, "active");
  EXPECT_TRUE(s.answered);
  EXPECT_TRUE(s.online);
  EXPECT_EQ(s.used, 1200);
  EXPECT_EQ(s.down, 94000000);
  EXPECT_EQ(s.up, 38000000);
  EXPECT_EQ(s.shards, 12);
  EXPECT_EQ(s.free, 900);
  EXPECT_EQ(s.total, 4000);
  EXPECT_EQ(s.windows[0], 0.99);
  EXPECT_EQ(s.windows[3], 0.5);
}

TEST(HistorySample, AReadThatFailedOrIsNoDocumentSaysWhy) {
  struct Case {
    StatusRead read;
    std::string why;
    std::string state;
    std::optional<int64_t> used;
    bool online;
  };
  const Case cases[] = {
      {{std::nullopt, "no_helper"}, "no_helper", "", std::nullopt, false},
      {{std::nullopt, "not_allowed"}, "not_allowed", "", std::nullopt, false},
      {{std::nullopt, "not_ready"}, "not_ready", "", std::nullopt, false},
      // What came of a cut answer is not read, even where it would decode.
      {{fullDocument, "cut"}, "cut", "", std::nullopt, false},
      {{R"({"node":{"state":"act)", ""}, "cut", "", std::nullopt, false},
      {{"[1,2]", ""}, "cut", "", std::nullopt, false},
      // No node set up: a whole read with nothing to count.
      {{R"({"node":null,"relay":{"answered":false,"online":false,"stats":null},"updating":""})",
        ""},
       "",
       "",
       std::nullopt,
       false},
      // Members of the wrong type are left out, the rest still counts.
      {{R"({"node":{"state":7},"relay":{"online":"yes","stats":{"used":"lots"}},"updating":""})",
        ""},
       "",
       "",
       std::nullopt,
       false},
      {{R"({"node":{"state":"failed"},"relay":{"online":true,"stats":{"used":5}}})", ""},
       "",
       "failed",
       5,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read.doc.value_or("no document") + " / " + c.read.why);
    Sample s = sampleOf(c.read, base);
    EXPECT_EQ(s.why, c.why);
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.used, c.used);
    EXPECT_EQ(s.online, c.online);
  }
}

// A status document is the helper's, and may say anything: what a sample
// keeps of it stays within what its columns hold.
TEST(HistorySample, FiguresOutOfRangeAreAbsent) {
  struct Case {
    const char* used;
    std::optional<int64_t> kept;
  };
  const Case cases[] = {
      {"1200", 1200},
      {"0", 0},
      {"9007199254740992", 9007199254740992},  // 2^53, as far as a mean keeps exactly
      {"9007199254740993", std::nullopt},
      {"9223372036854775807", std::nullopt},   // INT64_MAX
      {"18446744073709551615", std::nullopt},  // 2^64-1, which wrapped to -1
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.used);
    std::string doc = std::string(R"({"node":{"state":"active","free":)") + c.used +
                      R"(},"relay":{"stats":{"used":)" + c.used + "}}}";
    Sample s = sampleOf({doc, ""}, base);
    EXPECT_EQ(s.used, c.kept);
    EXPECT_EQ(s.free, c.kept);
  }
}

class HistoryTest : public ::testing::Test {
 protected:
  History::Options options() {
    History::Options o;
    o.path = dir / "history.db";
    o.clock = [this] { return now.load(); };
    o.steady = [this] { return now.load(); };  // a wall clock that never jumps
    o.say = [this](std::string_view line) {
      std::lock_guard lock(mu);
      said.emplace_back(line);
    };
    return o;
  }

  test::Scratch dir;
  std::atomic<int64_t> now{base};
  std::mutex mu;
  std::vector<std::string> said;
};

TEST_F(HistoryTest, WritesEverySampleQueuedBeforeItEnds) {
  {
    History history(options());
    for (int i = 0; i < 40; ++i) {
      now = base + 15 * i;
      history.take({fullDocument, ""});
    }
    history.take({std::nullopt, "no_helper"});
  }
  auto got = readHistory(dir / "history.db", *findSpan("24h"), now);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got.value().at.size(), 41u);
  EXPECT_EQ(got.value().at.front(), base);
  EXPECT_EQ(got.value().at[39], base + 15 * 39);
  EXPECT_EQ(got.value().why.back(), "no_helper");
  EXPECT_EQ(got.value().used.front(), 1200);
  EXPECT_TRUE(said.empty());
}

TEST_F(HistoryTest, MovesAsideAFileThatIsNoHistoryWithOneLine) {
  std::string junk =
      dir.file("history.db", "not a database, only text, and long enough" + std::string(4096, '.'));
  {
    History history(options());
    history.take({fullDocument, ""});
    history.take({fullDocument, ""});
  }
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("kept as " + junk + ".aside-"), std::string::npos) << said[0];
  auto got = readHistory(junk, *findSpan("24h"), now);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value().at.size(), 2u);
}

TEST_F(HistoryTest, AFolderItCannotMakeDropsTheSamplesWithOneLine) {
  History::Options o = options();
  // A plain file where the folder would be: no user may make a folder there.
  o.path = dir.file("in-the-way", "") + "/history.db";
  {
    History history(o);
    for (int i = 0; i < 5; ++i) history.take({fullDocument, ""});
  }
  ASSERT_EQ(said.size(), 1u) << said.back();
  EXPECT_NE(said[0].find("samples are dropped until writes work again"), std::string::npos);
}

// Runs of the app with a wall clock that walks away from the truth and back:
// each sample is kept at the time its clock gave, nothing kept is lost by
// the true clock, and every span fills again with all that was recorded
// once its time has passed.
TEST_F(HistoryTest, AClockThatWalksLosesNothingAndEveryViewFillsAgain) {
  constexpr int64_t hour = 3600, day = 86400, pace = 120;
  // A stretch of a run: its wall clock's distance from the truth, and how
  // many samples it takes, two minutes apart.
  struct Stretch {
    int64_t off;
    int samples;
  };
  using Run = std::vector<Stretch>;
  struct Case {
    const char* what;
    std::vector<Run> runs;  // between three steady days and a last right hour and a half
  };
  const Case cases[] = {
      {"steady", {}},
      {"one run of one sample a year ahead, then right", {{{365 * day, 1}}}},
      {"a run that starts ten hours ahead, put right after six minutes",
       {{{10 * hour, 3}, {0, 30}}}},
      {"ten hours ahead for ten minutes within a run, then back",
       {{{0, 15}, {10 * hour, 5}, {0, 15}}}},
      {"back a day for two hours within a run, then right", {{{0, 15}, {-day, 60}, {0, 15}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir / "history.db");
    std::filesystem::remove(dir / "history.db-wal");
    std::filesystem::remove(dir / "history.db-shm");
    std::vector<int64_t> kept;  // every sample's time as its clock gave it
    int64_t truth = base - 3 * day;
    std::atomic<int64_t> steady{0};
    auto run = [&](const Run& stretches) {
      History::Options o = options();
      o.queue = 10000;
      o.clock = [this] { return now.load(); };
      o.steady = [&steady] { return steady.load(); };
      steady = 1000;  // a new process's steady clock, unrelated to the last
      History history(o);
      for (const auto& st : stretches) {
        for (int i = 0; i < st.samples; ++i) {
          now = truth + st.off;
          kept.push_back(now);
          history.take({fullDocument, ""});
          truth += pace;
          steady += pace;
        }
      }
      truth += 600;  // the app not running between runs
    };
    run({{0, 3 * day / pace}});
    for (const auto& r : c.runs) run(r);
    run({{0, 45}});
    int64_t end = kept.back();
    std::sort(kept.begin(), kept.end());
    auto recorded = [&](int64_t from, int64_t to) {
      return std::count_if(kept.begin(), kept.end(),
                           [&](int64_t t) { return t >= from && t < to; });
    };
    auto got = readHistory(dir / "history.db", *findSpan("24h"), end);
    ASSERT_TRUE(got.ok());
    std::vector<int64_t> day24;
    for (int64_t t : kept)
      if (t > end - day && t <= end) day24.push_back(t);
    EXPECT_EQ(got.value().at, day24);
    // The summaries hold every sample whose bucket has ended, once.
    for (const char* span : {"7d", "30d", "1y"}) {
      SCOPED_TRACE(span);
      const Span& sp = *findSpan(span);
      auto points = readHistory(dir / "history.db", sp, end);
      ASSERT_TRUE(points.ok());
      const auto& n = points.value().n;
      int64_t summarised = std::accumulate(n.begin(), n.end(), int64_t{0});
      EXPECT_EQ(summarised, recorded(0, end / sp.tier.step * sp.tier.step));
    }
    // What a clock ahead made is kept for its time to come.
    EXPECT_EQ(rowsAfter(dir / "history.db", end), recorded(end + 1, INT64_MAX));
  }
}

// The route, in front of the pages' own handler.
struct Answer {
  int status;
  std::string body;
  std::string allow;
};

Answer ask(const http::Handler& h, const std::string& method, const std::string& path,
           const std::string& query) {
  http::Request req;
  req.method = method;
  req.path = path;
  req.query = query;
  req.body = std::make_unique<http::StringBody>("");
  http::RecordedResponse res;
  h(req, res);
  return {res.status, res.body, res.header("Allow")};
}

TEST_F(HistoryTest, TheRouteAnswersEachSpanAndRefusesOthers) {
  {
    History::Options o = options();
    o.queue = 5000;  // three days at once: none may be dropped
    History writer(o);
    for (int64_t t = base - 3 * 86400; t <= base; t += 60) {
      now = t;
      writer.take({t % 3600 < 600 ? std::nullopt : std::optional<std::string>(fullDocument),
                   t % 3600 < 600 ? "no_helper" : ""});
    }
  }
  History history(options());
  int passed = 0;
  auto pages = historyRoutes(history, [&passed](http::Request&, http::Response& res) {
    ++passed;
    res.writeHeader(204);
  });
  struct Case {
    std::string query;
    int status;
    int64_t step;
    size_t points;
  };
  const Case cases[] = {
      {"span=24h", 200, 0, 1440},
      {"span=7d", 200, 300, 3 * 288},
      {"span=30d", 200, 3600, 3 * 24},
      {"span=1y", 200, 86400, 3},
      {"span=2y", 400, 0, 0},
      {"span=24H", 400, 0, 0},
      {"span=", 400, 0, 0},
      {"", 400, 0, 0},
      {"span=24h%00", 400, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Answer a = ask(pages, "GET", "/api/history", c.query);
    EXPECT_EQ(a.status, c.status);
    auto doc = json::decodeFirst(a.body);
    ASSERT_TRUE(doc && doc->is_object()) << a.body;
    if (c.status != 200) {
      EXPECT_EQ(a.body, R"({"error":"span: 24h, 7d, 30d or 1y","why":""})"
                        "\n");
      continue;
    }
    EXPECT_EQ((*doc)["step"], c.step);
    EXPECT_EQ((*doc)["to"], base);
    for (const char* column : {"at", "n", "why", "used", "down", "up", "online", "active"})
      EXPECT_EQ((*doc)[column].size(), c.points) << column;
  }
  Answer day = ask(pages, "GET", "/api/history", "span=24h");
  auto doc = json::decodeFirst(day.body);
  ASSERT_TRUE(doc);
  // The first ten minutes of each hour the helper was away: the span's first
  // point is a minute into an hour, its tenth the first whole read after.
  EXPECT_EQ((*doc)["at"][0], base - 86400 + 60);
  EXPECT_EQ((*doc)["why"][0], "no_helper");
  EXPECT_TRUE((*doc)["used"][0].is_null());
  EXPECT_EQ((*doc)["online"][0], 0);
  EXPECT_EQ((*doc)["at"][9], base - 86400 + 600);
  EXPECT_EQ((*doc)["why"][9], "");
  EXPECT_EQ((*doc)["used"][9], 1200);
  EXPECT_EQ((*doc)["online"][9], 1);
  // The five-minute points: the hour's second one still without the helper,
  // its third whole.
  Answer week = ask(pages, "GET", "/api/history", "span=7d");
  auto weekDoc = json::decodeFirst(week.body);
  ASSERT_TRUE(weekDoc);
  size_t first = 0;
  while ((*weekDoc)["at"][first].get<int64_t>() % 3600 != 300) ++first;
  EXPECT_EQ((*weekDoc)["n"][first], 5);
  EXPECT_EQ((*weekDoc)["why"][first], "no_helper");
  EXPECT_EQ((*weekDoc)["online"][first], 0);
  EXPECT_TRUE((*weekDoc)["used"][first].is_null());
  EXPECT_EQ((*weekDoc)["n"][first + 1], 5);
  EXPECT_EQ((*weekDoc)["why"][first + 1], "");
  EXPECT_EQ((*weekDoc)["online"][first + 1], 1);
  EXPECT_EQ((*weekDoc)["used"][first + 1], 1200);

  EXPECT_EQ(ask(pages, "HEAD", "/api/history", "span=7d").status, 200);
  Answer post = ask(pages, "POST", "/api/history", "span=7d");
  EXPECT_EQ(post.status, 405);
  EXPECT_NE(post.allow.find("GET"), std::string::npos);
  EXPECT_EQ(passed, 0);
  for (const char* path : {"/api/status", "/api/history/7d", "/"})
    EXPECT_EQ(ask(pages, "GET", path, "").status, 204) << path;
  EXPECT_EQ(ask(pages, "POST", "/api/code", "").status, 204);
  EXPECT_EQ(passed, 4);
}

TEST_F(HistoryTest, TheRouteNeverAnswersANegativeOrWrappedFigure) {
  {
    std::string aside;
    auto store = HistoryStore::open(dir / "history.db", aside);
    ASSERT_TRUE(store.ok());
    Sample s;
    s.at = base;
    s.state = "active";
    s.used = INT64_MAX;  // a file written by another program, or an older one
    s.down = -1;
    s.up = 38;
    ASSERT_TRUE(store.value()->add(s).ok());
  }
  History history(options());
  auto pages = historyRoutes(history, [](http::Request&, http::Response&) {});
  Answer a = ask(pages, "GET", "/api/history", "span=24h");
  ASSERT_EQ(a.status, 200) << a.body;
  auto doc = json::decodeFirst(a.body);
  ASSERT_TRUE(doc);
  EXPECT_TRUE((*doc)["used"][0].is_null()) << a.body;
  EXPECT_TRUE((*doc)["down"][0].is_null()) << a.body;
  EXPECT_EQ((*doc)["up"][0], 38);
}

// A node state of 4 MiB, as a hostile or broken helper may send: the file
// keeps a few bytes of it per sample, not the state.
TEST_F(HistoryTest, AHugeStateKeepsTheFileSmall) {
  std::string state(4 << 20, 'x');
  std::string doc = R"({"node":{"state":")" + state + R"("},"relay":{"stats":{"used":5}}})";
  {
    History history(options());
    for (int i = 0; i < 5; ++i) {
      now = base + 15 * i;
      history.take({doc, ""});
    }
  }
  std::uintmax_t bytes = 0;
  for (const char* part : {"", "-wal"}) {
    std::error_code ec;
    auto n = std::filesystem::file_size(dir / ("history.db" + std::string(part)), ec);
    if (!ec) bytes += n;
  }
  EXPECT_LT(bytes, 256u * 1024) << "five samples";
  auto got = readHistory(dir / "history.db", *findSpan("24h"), now);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value().used.size(), 5u);
}

// A history that cannot be read is an error the page can say, never an
// empty one, which the user may take for lost: a file another program keeps
// locked (which passes), and a damaged one.
TEST_F(HistoryTest, TheRouteAnswersAReadThatFailedAsAnError) {
  std::string path = dir / "history.db";
  {
    History writer(options());
    writer.take({fullDocument, ""});
  }
  History history(options());
  auto pages = historyRoutes(history, [](http::Request&, http::Response&) {});
  ASSERT_EQ(ask(pages, "GET", "/api/history", "span=24h").status, 200);

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  Answer locked = ask(pages, "GET", "/api/history", "span=24h");
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(locked.status, 503);
  EXPECT_EQ(locked.body, R"({"error":"the history file is in use by another program","why":""})"
                         "\n");

  // The header kept, the pages of the samples overwritten.
  std::string bytes = test::Scratch::read(path);
  ASSERT_GE(bytes.size(), 2u * 4096);
  std::fill(bytes.begin() + 4096, bytes.end(), '\x5a');
  dir.file("history.db", bytes);
  Answer damaged = ask(pages, "GET", "/api/history", "span=24h");
  EXPECT_EQ(damaged.status, 500);
  auto doc = json::decodeFirst(damaged.body);
  ASSERT_TRUE(doc);
  EXPECT_NE((*doc)["error"].get<std::string>().find("malformed"), std::string::npos)
      << damaged.body;
}

}  // namespace
}  // namespace orvix
